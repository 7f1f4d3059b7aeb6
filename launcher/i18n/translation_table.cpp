/*
 * Holds the launcher's captions in four languages and hands them out as one sorted, read-only
 * table. The rows are written by hand in topic groups; a compile-time step copies and sorts them,
 * and two checks stop the build when there are too many rows or a key is repeated. i18n.cpp takes
 * the finished rows through TranslationRows, indexes them by key on the first lookup and picks a
 * text by the language's number. Key "act_cross" with German, number 2, gives the third text,
 * "Kreuz". The column order must therefore stay in step with the Language enumeration.
 */
#include "i18n/translation_table.h"

#include <algorithm>
#include <iterator>

namespace Launcher::i18n {
namespace {

using Texts = std::array<std::string_view, LanguageCount>;

// Shown under two keys: the display-mode choice and the display card.
constexpr Texts DisplayModeAdvice{
    "Kenarlıksız Pencereli modu çoklu monitörler ve Alt+Tab geçişleri için en kararlı deneyimi "
    "sunar.",
    "Borderless window mode provides the most stable experience for multi-monitor setups and "
    "Alt+Tab switching.",
    "Der randlose Fenstermodus bietet das stabilste Erlebnis für Multi-Monitor-Setups und "
    "Alt+Tab.",
    "El modo sin bordes ofrece la experiencia más estable para varios monitores y Alt+Tab.",
};

// Columns: Turkish, English, German, Spanish. Rows may come in any order;
// the table is sorted when the program is compiled.
constexpr TranslationRow Rows[] = {
    // Labels of the pad controls on the key-binding page.
    {"act_cam_down", {"Kamera Aşağı", "Camera Down", "Kamera nach unten", "Cámara abajo"}},
    {"act_cam_left", {"Kamera Sola", "Camera Left", "Kamera nach links", "Cámara a la izquierda"}},
    {"act_cam_right", {"Kamera Sağa", "Camera Right", "Kamera nach rechts", "Cámara a la derecha"}},
    {"act_cam_up", {"Kamera Yukarı", "Camera Up", "Kamera nach oben", "Cámara arriba"}},
    {"act_circle", {"Daire", "Circle", "Kreis", "Círculo"}},
    {"act_cross", {"Çarpı", "Cross", "Kreuz", "Equis"}},
    {"act_dpad_down", {"Yön Tuşu Aşağı", "D-Pad Down", "Steuerkreuz unten", "Cruceta abajo"}},
    {"act_dpad_left", {"Yön Tuşu Sol", "D-Pad Left", "Steuerkreuz links", "Cruceta izquierda"}},
    {"act_dpad_right", {"Yön Tuşu Sağ", "D-Pad Right", "Steuerkreuz rechts", "Cruceta derecha"}},
    {"act_dpad_up", {"Yön Tuşu Yukarı", "D-Pad Up", "Steuerkreuz oben", "Cruceta arriba"}},
    {"act_l1", {"L1", "L1", "L1", "L1"}},
    {"act_l2", {"L2", "L2", "L2", "L2"}},
    {"act_l3",
     {"L3 (Sol Çubuğa Basma)", "L3 (Left Stick Press)", "L3 (Linken Stick drücken)",
      "L3 (Pulsar stick izquierdo)"}},
    {"act_move_down", {"Geri Yürü", "Move Backward", "Rückwärts bewegen", "Moverse hacia atrás"}},
    {"act_move_left", {"Sola Yürü", "Move Left", "Nach links bewegen", "Moverse a la izquierda"}},
    {"act_move_right", {"Sağa Yürü", "Move Right", "Nach rechts bewegen", "Moverse a la derecha"}},
    {"act_move_up", {"İleri Yürü", "Move Forward", "Vorwärts bewegen", "Moverse hacia adelante"}},
    {"act_options", {"Options (Menü)", "Options (Menu)", "Options (Menü)", "Options (Menú)"}},
    {"act_r1", {"R1", "R1", "R1", "R1"}},
    {"act_r2", {"R2", "R2", "R2", "R2"}},
    {"act_r3",
     {"R3 (Sağ Çubuğa Basma)", "R3 (Right Stick Press)", "R3 (Rechten Stick drücken)",
      "R3 (Pulsar stick derecho)"}},
    {"act_square", {"Kare", "Square", "Quadrat", "Cuadrado"}},
    {"act_touchpad", {"Dokunmatik Yüzey", "Touchpad", "Touchpad", "Panel táctil"}},
    {"act_triangle", {"Üçgen", "Triangle", "Dreieck", "Triángulo"}},

    {"async_readbacks",
     {"Asenkron Geri Okuma", "Asynchronous Readbacks", "Asynchrone Readbacks",
      "Lecturas asíncronas"}},
    {"async_readbacks_desc",
     {"GPU geri okumalarını ertelenmiş olarak yapar; performansı artırabilir ancak bazı "
      "efektler bir kare gecikmeli görünebilir.",
      "Performs GPU readbacks deferred; may improve performance, but some effects can lag a "
      "frame behind.",
      "Führt GPU-Readbacks verzögert aus; kann die Leistung verbessern, manche Effekte "
      "erscheinen aber ein Bild später.",
      "Realiza las lecturas de la GPU de forma diferida; puede mejorar el rendimiento, pero "
      "algunos efectos pueden ir un fotograma por detrás."}},
    {"auto_scan",
     {"🔄 Otomatik Tara", "🔄 Auto Scan", "🔄 Automatisch suchen", "🔄 Búsqueda automática"}},
    {"bg_input",
     {"Arka Planda Kontrolcü Girişi", "Background Controller Input",
      "Controller-Eingabe im Hintergrund", "Mando en segundo plano"}},
    {"bg_input_desc",
     {"Oyun penceresi odakta değilken de kontrolcü girişlerini kabul eder.",
      "Accepts controller input while the game window is not focused.",
      "Nimmt Controller-Eingaben auch an, wenn das Spielfenster nicht im Fokus ist.",
      "Acepta el mando aunque la ventana del juego no tenga el foco."}},
    {"bonus_play_fix_desc",
     {"Bonus oynanış bölümündeki bilinen hatayı gideren yamayı uygular.",
      "Applies the patch that fixes the known bonus play issue.",
      "Wendet den Patch an, der den bekannten Bonus-Spiel-Fehler behebt.",
      "Aplica el parche que corrige el fallo conocido del juego extra."}},
    {"bonus_play_fix_toggle",
     {"Bonus Oynanış Düzeltmesi", "Bonus Play Fix", "Bonus-Spiel-Fix",
      "Corrección del juego extra"}},
    {"btn_update", {"🔄 Güncelle", "🔄 Update", "🔄 Aktualisieren", "🔄 Actualizar"}},
    {"btn_update_now",
     {"🚀 Şimdi Güncelle", "🚀 Update Now", "🚀 Jetzt aktualisieren", "🚀 Actualizar ahora"}},
    {"cancel_btn", {"İptal (ESC)", "Cancel (ESC)", "Abbrechen (ESC)", "Cancelar (ESC)"}},
    {"candidates_modal_title",
     {"🎯 Bulunan Oyun Klasörleri", "🎯 Game Folders Found", "🎯 Gefundene Spielordner",
      "🎯 Carpetas del juego encontradas"}},
    {"check_updates",
     {"🔄 Güncellemeleri Denetle", "🔄 Check for Updates", "🔄 Nach Updates suchen",
      "🔄 Buscar actualizaciones"}},
    {"checking_updates", {"Kontrol Ediliyor...", "Checking...", "Wird geprüft...", "Comprobando..."}},

    {"close", {"Kapat", "Close", "Schließen", "Cerrar"}},
    {"cpu", {"İşlemci", "CPU", "Prozessor", "Procesador"}},
    {"gpu", {"Ekran Kartı", "GPU", "Grafikkarte", "Tarjeta gráfica"}},
    {"ram", {"Bellek (RAM)", "Memory (RAM)", "Arbeitsspeicher (RAM)", "Memoria (RAM)"}},
    {"scanning", {"⏳ Taranıyor...", "⏳ Scanning...", "⏳ Suche läuft...", "⏳ Buscando..."}},
    {"vsync",
     {"Dikey Senkronizasyon (VSync)", "Vertical Sync (VSync)", "Vertikale Synchronisation (VSync)",
      "Sincronización vertical (VSync)"}},

    {"commit_date", {"Tarih", "Date", "Datum", "Fecha"}},
    {"controller_header",
     {"🎮 Kontrolcü Ayarları", "🎮 Controller Settings", "🎮 Controller-Einstellungen",
      "🎮 Ajustes del mando"}},
    {"copied_notice", {"✅ Kopyalandı!", "✅ Copied!", "✅ Kopiert!", "✅ ¡Copiado!"}},
    {"copy_error", {"📋 Hatayı Kopyala", "📋 Copy Error", "📋 Fehler kopieren", "📋 Copiar error"}},

    {"deadzone_desc",
     {"Çubuğun tepki vermeye başladığı en küçük hareket, tam yolun yüzdesi olarak.",
      "The smallest stick movement that registers, in percent of full travel.",
      "Kleinste Stick-Bewegung, die erkannt wird, in Prozent des vollen Wegs.",
      "Movimiento mínimo del stick que se detecta, en porcentaje del recorrido."}},
    {"deadzone_left",
     {"Sol Çubuk Ölü Bölgesi", "Left Stick Deadzone", "Totzone linker Stick",
      "Zona muerta del stick izquierdo"}},
    {"deadzone_right",
     {"Sağ Çubuk Ölü Bölgesi", "Right Stick Deadzone", "Totzone rechter Stick",
      "Zona muerta del stick derecho"}},

    // The crash diagnosis dialog.
    {"diagnosis_ack", {"Anladım, Kapat", "Understood, Close", "Verstanden, schließen",
                       "Entendido, cerrar"}},
    {"diagnosis_desc", {"Açıklama:", "Description:", "Beschreibung:", "Descripción:"}},
    {"diagnosis_log",
     {"İlgili Log Çıktısı (zyrn_log.txt)", "Relevant Log Snippet (zyrn_log.txt)",
      "Relevanter Log-Auszug (zyrn_log.txt)", "Fragmento del registro (zyrn_log.txt)"}},
    {"diagnosis_solution",
     {"Önerilen Çözüm:", "Recommended Solution:", "Empfohlene Lösung:", "Solución recomendada:"}},
    {"diagnosis_title",
     {"Oyun Kapanma & Hata Teşhis Raporu", "Crash & Error Diagnosis Report",
      "Absturz- & Fehlerdiagnose", "Informe de diagnóstico de cierres y errores"}},

    {"disable_dof",
     {"Alan Derinliğini Kapat", "Disable Depth of Field", "Tiefenschärfe deaktivieren",
      "Desactivar profundidad de campo"}},
    {"disable_dof_desc",
     {"Oyunun alan derinliği (bulanık arka plan) efektini kapatır.",
      "Turns off the game's depth of field (blurred background) effect.",
      "Schaltet den Tiefenschärfe-Effekt (unscharfer Hintergrund) des Spiels ab.",
      "Desactiva el efecto de profundidad de campo (fondo desenfocado) del juego."}},
    {"disable_motion_blur",
     {"Hareket Bulanıklığını Kapat", "Disable Motion Blur", "Bewegungsunschärfe deaktivieren",
      "Desactivar desenfoque de movimiento"}},
    {"discord_rpc_desc",
     {"Discord profilinizde oyunu ve bulunduğunuz bölgeyi gösterir.",
      "Shows the game and your current area on your Discord profile.",
      "Zeigt das Spiel und deinen aktuellen Bereich in deinem Discord-Profil.",
      "Muestra el juego y tu zona actual en tu perfil de Discord."}},
    {"discord_rpc_toggle",
     {"Discord Zengin Durum", "Discord Rich Presence", "Discord Rich Presence",
      "Discord Rich Presence"}},

    {"display_borderless",
     {"Kenarlıksız Pencere", "Borderless Window", "Randloses Fenster", "Ventana sin bordes"}},
    {"display_desc", DisplayModeAdvice},
    {"display_fullscreen", {"Tam Ekran", "Fullscreen", "Vollbild", "Pantalla completa"}},
    {"display_mode", {"Görüntü Modu", "Display Mode", "Anzeigemodus", "Modo de pantalla"}},
    {"display_mode_desc", DisplayModeAdvice},
    {"display_windowed", {"Pencereli", "Windowed", "Fenster", "Ventana"}},

    {"engine_download_success",
     {"Oyun motoru başarıyla kuruldu!", "Game engine installed successfully!",
      "Spiel-Engine erfolgreich installiert!", "¡Motor del juego instalado con éxito!"}},

    // The error dialog.
    {"err_engine_dl_hint",
     {"İnternet bağlantınızı kontrol edip tekrar deneyin veya alternatif kaynaktan indirin.",
      "Check your internet connection and retry, or download from the alternative source.",
      "Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut oder laden Sie von der "
      "alternativen Quelle.",
      "Compruebe su conexión a internet y reintente, o descargue desde la fuente alternativa."}},
    {"err_engine_dl_summary",
     {"Skarvald III oyun motoru paketi indirilemedi veya arşivden çıkarılamadı.",
      "Failed to download or extract the Skarvald III game engine package.",
      "Das Spiel-Engine-Paket von Skarvald III konnte nicht heruntergeladen oder entpackt "
      "werden.",
      "No se pudo descargar o extraer el paquete del motor de Skarvald III."}},
    {"err_engine_dl_title",
     {"❌ Oyun Motoru İndirilemedi", "❌ Game Engine Download Failed",
      "❌ Download der Spiel-Engine fehlgeschlagen", "❌ Error al descargar el motor del juego"}},
    {"err_game_launch_hint",
     {"Oyun klasörünüzde eboot.bin ve dosyaların tam olduğunu doğrulayın. Aşağıdaki "
      "detaylardan veya Log dosyasından hatayı inceleyebilirsiniz.",
      "Verify that eboot.bin and game files are intact. Check the details below or the Log "
      "file.",
      "Prüfen Sie, ob eboot.bin und die Spieldateien vollständig sind. Details stehen unten "
      "oder in der Log-Datei.",
      "Compruebe que eboot.bin y los archivos del juego estén completos. Revise los detalles "
      "de abajo o el archivo de registro."}},
    {"err_game_launch_summary",
     {"Skarvald III başlatılırken bir hazırlık veya yürütme hatası oluştu.",
      "An error occurred during Skarvald III preparation or execution.",
      "Bei der Vorbereitung oder Ausführung von Skarvald III ist ein Fehler aufgetreten.",
      "Se produjo un error al preparar o ejecutar Skarvald III."}},
    {"err_game_launch_title",
     {"❌ Oyun Başlatma Hatası", "❌ Game Launch Error", "❌ Fehler beim Spielstart",
      "❌ Error al iniciar el juego"}},
    {"err_modal_title",
     {"⚠️ Bir Sorun Oluştu", "⚠️ An Error Occurred", "⚠️ Ein Fehler ist aufgetreten",
      "⚠️ Se produjo un error"}},
    {"err_python_dl_hint",
     {"Sisteminizde yerel Python 3 kurulu olduğundan emin olun veya bağlantınızı kontrol "
      "edip tekrar deneyin.",
      "Ensure Python 3 is installed on your system or check your connection and retry.",
      "Stellen Sie sicher, dass Python 3 installiert ist, oder prüfen Sie Ihre Verbindung und "
      "versuchen Sie es erneut.",
      "Asegúrese de que Python 3 esté instalado o compruebe su conexión y reintente."}},
    {"err_python_dl_summary",
     {"Oyun hazırlık betikleri için gerekli taşınabilir Python 3 çalışma ortamı indirilemedi.",
      "Failed to download the portable Python 3 runtime required for game preparation "
      "scripts.",
      "Die portable Python-3-Umgebung für die Vorbereitungsskripte konnte nicht "
      "heruntergeladen werden.",
      "No se pudo descargar el entorno portátil de Python 3 necesario para los scripts de "
      "preparación."}},
    {"err_python_dl_title",
     {"❌ Python Ortamı İndirilemedi", "❌ Python Runtime Download Failed",
      "❌ Download der Python-Umgebung fehlgeschlagen", "❌ Error al descargar Python"}},

    // The first-start dialog.
    {"first_launch_auto",
     {"Otomatik Tara ve Yapılandır", "Auto Scan & Configure", "Automatisch suchen & einrichten",
      "Buscar y configurar automáticamente"}},
    {"first_launch_manual",
     {"Manuel Olarak Kendim Ayarlayacağım", "I Will Configure Manually",
      "Ich richte es selbst ein", "Lo configuraré manualmente"}},
    {"first_launch_prompt",
     {"Skarvald III Launcher ilk kez çalıştırılıyor. Sistem donanımınızı ve disklerdeki oyun "
      "klasörünü otomatik olarak tarayıp 144 Hz ve doku yamalarını uygulayalım mı?",
      "Skarvald III Launcher is running for the first time. Would you like to automatically "
      "scan for the game and configure optimal patches?",
      "Erster Start. Möchten Sie das Spiel automatisch scannen und konfigurieren?",
      "Primer inicio. ¿Desea escanear y configurar automáticamente?"}},
    {"first_launch_title",
     {"Hoş Geldiniz - Skarvald III Kurulumu", "Welcome - Skarvald III Setup",
      "Willkommen - Skarvald III Einrichtung", "Bienvenido - Configuración de Skarvald III"}},

    {"force_quit_btn",
     {"⚡ Zorla Kapat", "⚡ Force Quit", "⚡ Beenden erzwingen", "⚡ Forzar cierre"}},
    {"force_quit_status",
     {"Oyun süreci zorla sonlandırıldı.", "Game process was forcefully terminated.",
      "Der Spielprozess wurde zwangsweise beendet.", "El proceso del juego se cerró a la fuerza."}},
    {"force_quit_tooltip",
     {"Donmuş veya arka planda kalmış oyun süreçlerini sonlandırır.",
      "Ends frozen or leftover game processes.",
      "Beendet eingefrorene oder übrig gebliebene Spielprozesse.",
      "Cierra procesos del juego bloqueados o que quedaron abiertos."}},
    {"force_sync",
     {"🔄 Zorla Eşitle", "🔄 Force Sync", "🔄 Abgleich erzwingen", "🔄 Forzar sincronización"}},
    {"fsr_desc",
     {"Görüntüyü AMD FSR 1 ile ölçekler ve RCAS ile keskinleştirir.",
      "Upscales the image with AMD FSR 1 and sharpens it with RCAS.",
      "Skaliert das Bild mit AMD FSR 1 hoch und schärft es mit RCAS.",
      "Escala la imagen con AMD FSR 1 y la enfoca con RCAS."}},
    {"fsr_toggle", {"FSR Ölçekleme", "FSR Upscaling", "FSR-Hochskalierung", "Escalado FSR"}},

    {"game_invalid",
     {"Oyun klasörü eksik, bozuk veya 'eboot.bin' bulunamadı!",
      "Missing game folder or 'eboot.bin' not found!",
      "Spielordner fehlt oder 'eboot.bin' wurde nicht gefunden!",
      "¡Falta la carpeta del juego o no se encontró 'eboot.bin'!"}},
    {"game_location", {"Oyun Konumu", "Game Location", "Spielpfad", "Ubicación del juego"}},
    {"game_not_found_desc",
     {"Diskler tarandı ancak geçerli bir Skarvald III Remastered (CUSA20000 / CUSA10000) "
      "kurulumu bulunamadı.\n\n"
      "• Oyun henüz kurulmamış olabilir.\n\n"
      "• Oyun harici bir diskte veya özel bir konumdaysa, 'eboot.bin' dosyasını içeren "
      "klasörü gözat düğmesiyle seçin.",
      "Drives were scanned but no valid Skarvald III Remastered (CUSA20000 / CUSA10000) "
      "installation was detected.\n\n"
      "• The game may not be installed yet.\n\n"
      "• If it is on an external drive or a custom path, choose the folder that holds "
      "'eboot.bin' with the browse button.",
      "Die Laufwerke wurden durchsucht, aber keine gültige Installation von Skarvald III "
      "Remastered (CUSA20000 / CUSA10000) gefunden.\n\n"
      "• Das Spiel ist möglicherweise noch nicht installiert.\n\n"
      "• Liegt es auf einem externen Laufwerk oder in einem eigenen Pfad, wählen Sie mit "
      "'Durchsuchen' den Ordner, der 'eboot.bin' enthält.",
      "Se analizaron las unidades, pero no se detectó ninguna instalación válida de Skarvald "
      "III Remastered (CUSA20000 / CUSA10000).\n\n"
      "• Puede que el juego aún no esté instalado.\n\n"
      "• Si está en una unidad externa o en una ruta propia, elija con 'Examinar' la carpeta "
      "que contiene 'eboot.bin'."}},
    {"game_not_found_modal_title",
     {"⚠️ Oyun Bulunamadı", "⚠️ Game Not Found", "⚠️ Spiel nicht gefunden",
      "⚠️ Juego no encontrado"}},
    {"game_not_found_title",
     {"Oyun Bulunamadı", "Game Not Found", "Spiel nicht gefunden", "Juego no encontrado"}},
    {"game_valid",
     {"Geçerli ve eksiksiz Skarvald III klasörü doğrulandı",
      "Valid and complete Skarvald III directory verified",
      "Gültiger und vollständiger Skarvald III-Ordner bestätigt",
      "Carpeta de Skarvald III válida y completa verificada"}},

    {"gamemode_desc",
     {"Feral GameMode kuruluysa oyunu onunla başlatarak sistemi oyun için ayarlar.",
      "Starts the game through Feral GameMode when it is installed, tuning the system for "
      "gaming.",
      "Startet das Spiel über Feral GameMode, wenn es installiert ist, und optimiert das "
      "System fürs Spielen.",
      "Inicia el juego con Feral GameMode si está instalado y optimiza el sistema para jugar."}},
    {"gamemode_toggle", {"GameMode Kullan", "Use GameMode", "GameMode verwenden", "Usar GameMode"}},
    {"graphic_preset",
     {"Grafik Ön Ayarı", "Graphics Preset", "Grafik-Voreinstellung", "Preajuste gráfico"}},
    {"graphics_header",
     {"🛠️ Grafik Ayarları", "🛠️ Graphics Settings", "🛠️ Grafikeinstellungen",
      "🛠️ Ajustes gráficos"}},
    {"graphics_subtitle",
     {"Performans ile görüntü kalitesi arasındaki dengeyi ayarlayın.",
      "Balance performance and image quality.", "Leistung und Bildqualität abstimmen.",
      "Equilibra rendimiento y calidad de imagen."}},
    {"hide_mouse_cursor",
     {"Fare İmlecini Gizle", "Hide Mouse Cursor", "Mauszeiger ausblenden",
      "Ocultar cursor del ratón"}},
    {"hide_mouse_cursor_desc",
     {"Oyun penceresi odaktayken fare imlecini gizler.",
      "Hides the mouse pointer while the game window is focused.",
      "Blendet den Mauszeiger aus, solange das Spielfenster im Fokus ist.",
      "Oculta el puntero del ratón mientras la ventana del juego tiene el foco."}},

    {"key_bind_modal_desc",
     {"Klavyeden bir tuşa basın, fareye tıklayın veya aşağıdaki seçeneklerden birini seçin:",
      "Press a key, click mouse, or select from the quick options below:",
      "Drücken Sie eine Taste, klicken Sie mit der Maus oder wählen Sie unten eine Option:",
      "Pulse una tecla, haga clic con el ratón o elija una opción de abajo:"}},
    {"key_bind_modal_title",
     {"🎮 Tuş / Fare Butonu Atama", "🎮 Assign Key / Mouse Button",
      "🎮 Taste / Maustaste zuweisen", "🎮 Asignar tecla / botón del ratón"}},
    {"keyboard_desc",
     {"Değiştirmek istediğiniz tuşa tıklayın ve yeni tuşa basın. İptal etmek için ESC tuşuna "
      "basın.",
      "Click any button to assign a new key. Press ESC to cancel.",
      "Klicken Sie auf eine Schaltfläche, um eine neue Taste zuzuweisen. ESC bricht ab.",
      "Haga clic en un botón para asignar una tecla nueva. Pulse ESC para cancelar."}},
    {"keyboard_header",
     {"🎮 Klavye ve Fare Atamaları", "🎮 Keyboard & Mouse Bindings",
      "🎮 Tastatur- & Mausbelegung", "🎮 Asignaciones de teclado y ratón"}},

    {"latest_commit", {"Son Commit", "Latest Commit", "Neuester Commit", "Último commit"}},
    // No German or Spanish text: the overlay draws its own caption there.
    {"loading_shaders", {"LOADING SHADERS...", "LOADING SHADERS...", "", ""}},
    {"loading_shaders_sub",
     {"Vulkan boru hatları derleniyor...", "Compiling Vulkan pipelines...", "", ""}},
    {"locked_auto",
     {"Otomatik (Kilitli)", "Auto (Locked)", "Automatisch (gesperrt)", "Automático (bloqueado)"}},
    {"manual_select", {"Manuel Seç", "Browse", "Durchsuchen", "Examinar"}},

    {"menu_back", {"Geri", "Back", "Zurück", "Atrás"}},
    {"menu_latest_news", {"Son Haberler", "Latest News", "Neuigkeiten", "Últimas noticias"}},
    {"menu_options", {"Ayarlar", "Options", "Optionen", "Opciones"}},
    {"menu_play", {"OYNA", "PLAY", "SPIELEN", "JUGAR"}},
    {"menu_trophies", {"Kupalar", "Trophies", "Trophäen", "Trofeos"}},

    {"mods_author", {"Yapımcı", "Author", "Autor", "Autor"}},
    {"mods_count_summary",
     {"Yüklü Mod: {} | Aktif: {} | Devre Dışı: {}", "Installed: {} | Active: {} | Disabled: {}",
      "Installiert: {} | Aktiv: {} | Deaktiviert: {}",
      "Instalados: {} | Activos: {} | Desactivados: {}"}},
    {"mods_desc",
     {"Mod klasöründeki modları açıp kapatın; kapalı modlar oyuna yüklenmez.",
      "Switch the mods in the mod folder on or off; disabled mods are not loaded.",
      "Schalten Sie die Mods im Mod-Ordner ein oder aus; deaktivierte Mods werden nicht "
      "geladen.",
      "Active o desactive los mods de la carpeta de mods; los desactivados no se cargan."}},
    {"mods_empty_desc",
     {"Mod klasörü boş. Modları klasöre kopyalayıp listeyi yenileyin.",
      "The mod folder is empty. Copy mods into it and refresh the list.",
      "Der Mod-Ordner ist leer. Kopieren Sie Mods hinein und aktualisieren Sie die Liste.",
      "La carpeta de mods está vacía. Copie mods en ella y actualice la lista."}},
    {"mods_empty_title",
     {"Yüklü Mod Yok", "No Mods Installed", "Keine Mods installiert", "No hay mods instalados"}},
    {"mods_files_replaced",
     {"Değiştirilen dosyalar", "Files replaced", "Ersetzte Dateien", "Archivos reemplazados"}},
    {"mods_open_folder",
     {"Mod Klasörünü Aç", "Open Mods Folder", "Mod-Ordner öffnen", "Abrir carpeta de mods"}},
    {"mods_refresh", {"🔄 Yenile", "🔄 Refresh", "🔄 Aktualisieren", "🔄 Actualizar"}},
    {"mods_status_active", {"● Aktif", "● Active", "● Aktiv", "● Activo"}},
    {"mods_status_disabled", {"○ Devre Dışı", "○ Disabled", "○ Deaktiviert", "○ Desactivado"}},
    {"mods_title", {"Modlar", "Mods", "Mods", "Mods"}},
    {"motion_controls",
     {"Hareket Kontrolleri", "Motion Controls", "Bewegungssteuerung", "Controles de movimiento"}},
    {"motion_controls_desc",
     {"Kontrolcünün hareket sensörlerini kullanır.", "Uses the controller's motion sensors.",
      "Nutzt die Bewegungssensoren des Controllers.", "Usa los sensores de movimiento del mando."}},

    // Quick choices of the key-binding dialog.
    {"mouse_left_btn",
     {"🖱 Sol Tık (Fare 1)", "🖱 Left Click (Mouse 1)", "🖱 Linksklick (Maus 1)",
      "🖱 Clic izquierdo (Ratón 1)"}},
    {"mouse_middle_btn",
     {"🖱 Orta Tık (Fare 3)", "🖱 Middle Click (Mouse 3)", "🖱 Mittelklick (Maus 3)",
      "🖱 Clic central (Ratón 3)"}},
    {"mouse_right_btn",
     {"🖱 Sağ Tık (Fare 2)", "🖱 Right Click (Mouse 2)", "🖱 Rechtsklick (Maus 2)",
      "🖱 Clic derecho (Ratón 2)"}},
    {"mouse_side1_btn",
     {"🖱 Yan Tuş 1 (Geri / M4)", "🖱 Side Button 1 (Back / M4)",
      "🖱 Seitentaste 1 (Zurück / M4)", "🖱 Botón lateral 1 (Atrás / M4)"}},
    {"mouse_side2_btn",
     {"🖱 Yan Tuş 2 (İleri / M5)", "🖱 Side Button 2 (Forward / M5)",
      "🖱 Seitentaste 2 (Vor / M5)", "🖱 Botón lateral 2 (Adelante / M5)"}},
    {"mouse_wheel_down",
     {"🖱 Tekerlek Aşağı", "🖱 Wheel Down", "🖱 Mausrad runter", "🖱 Rueda abajo"}},
    {"mouse_wheel_up", {"🖱 Tekerlek Yukarı", "🖱 Wheel Up", "🖱 Mausrad hoch", "🖱 Rueda arriba"}},

    // Side navigation.
    {"nav_controls", {"KONTROLLER", "CONTROLS", "STEUERUNG", "CONTROLES"}},
    {"nav_game_location", {"OYUN KONUMU", "GAME LOCATION", "SPIELPFAD", "UBICACIÓN"}},
    {"nav_graphics", {"GRAFİK", "GRAPHICS", "GRAFIK", "GRÁFICOS"}},
    {"nav_mods", {"MODLAR", "MODS", "MODS", "MODS"}},
    {"nav_shaders", {"SHADER'LAR", "SHADERS", "SHADER", "SHADERS"}},

    {"no_folder_selected",
     {"Henüz oyun klasörü belirlenmedi", "No game directory configured yet",
      "Noch kein Spielordner festgelegt", "Aún no hay ninguna carpeta del juego configurada"}},
    {"open_in_editor",
     {"📝 Düzenleyicide Aç", "📝 Open in Editor", "📝 Im Editor öffnen", "📝 Abrir en el editor"}},
    {"open_log_file",
     {"📄 Log Dosyasını Aç", "📄 Open Log File", "📄 Log-Datei öffnen",
      "📄 Abrir archivo de registro"}},
    {"play_running", {"OYUN ÇALIŞIYOR...", "GAME IS RUNNING...", "SPIEL LÄUFT...",
                      "JUEGO EN EJECUCIÓN..."}},

    {"preset_balanced", {"Dengeli", "Balanced", "Ausgewogen", "Equilibrado"}},
    {"preset_custom", {"Özel", "Custom", "Benutzerdefiniert", "Personalizado"}},
    {"preset_desc",
     {"Ön ayar çözünürlüğü ve efektleri birlikte belirler; tek bir ayarı değiştirmek Özel "
      "ön ayara geçirir.",
      "A preset sets resolution and effects together; changing one of them switches to "
      "Custom.",
      "Eine Voreinstellung legt Auflösung und Effekte gemeinsam fest; eine einzelne Änderung "
      "wechselt zu Benutzerdefiniert.",
      "Un preajuste fija la resolución y los efectos a la vez; cambiar uno pasa a "
      "Personalizado."}},
    {"preset_label", {"Ön Ayar", "Preset", "Voreinstellung", "Preajuste"}},
    {"preset_low", {"Düşük", "Low", "Niedrig", "Bajo"}},
    {"preset_mouse_kb", {"Klavye ve Fare", "Mouse & Keyboard", "Maus & Tastatur", "Ratón y teclado"}},
    {"preset_recommended", {"Önerilen", "Recommended", "Empfohlen", "Recomendado"}},
    {"preset_steam_deck", {"Steam Deck", "Steam Deck", "Steam Deck", "Steam Deck"}},
    {"preset_ultra", {"Ultra", "Ultra", "Ultra", "Ultra"}},
    {"preset_ultra_low", {"Çok Düşük", "Ultra Low", "Sehr niedrig", "Muy bajo"}},

    // A prefix: the caller appends the error's detail.
    {"python_download_err",
     {"Python 3 indirme hatası: ", "Python 3 download error: ",
      "Fehler beim Herunterladen von Python 3: ", "Error al descargar Python 3: "}},
    {"python_download_success",
     {"Taşınabilir Python 3 başarıyla kuruldu!", "Portable Python 3 configured successfully!",
      "Portables Python 3 erfolgreich eingerichtet!", "¡Python 3 portátil configurado con éxito!"}},

    {"ram_safe",
     {"✅ Bellek yeterli", "✅ Memory is sufficient", "✅ Arbeitsspeicher ausreichend",
      "✅ Memoria suficiente"}},
    {"ram_warning",
     {"⚠️ Bellek düşük: 16 GB veya üzeri önerilir", "⚠️ Low memory: 16 GB or more recommended",
      "⚠️ Wenig Arbeitsspeicher: 16 GB oder mehr empfohlen",
      "⚠️ Poca memoria: se recomiendan 16 GB o más"}},
    {"readback_desc",
     {"Oyunun GPU verilerini geri okumasını sağlar; bazı efektler için gereklidir.",
      "Lets the game read GPU data back; some effects need it.",
      "Lässt das Spiel GPU-Daten zurücklesen; manche Effekte brauchen das.",
      "Permite al juego leer datos de la GPU; algunos efectos lo necesitan."}},
    {"readback_patch", {"GPU Geri Okumaları", "GPU Readbacks", "GPU-Readbacks", "Lecturas de GPU"}},
    {"refresh_log",
     {"🔄 Logu Yenile", "🔄 Refresh Log", "🔄 Log aktualisieren", "🔄 Actualizar registro"}},
    {"refresh_rate",
     {"Yenileme Hızı", "Refresh Rate", "Bildwiederholrate", "Frecuencia de actualización"}},
    {"release_notes_content",
     {"• Başlatıcı günlüğü her satırı anında diske yazar\n"
      "• Ayar dosyaları yarıda kalan kayıtlara karşı korunur\n"
      "• Fare tuşları ve tekerlek artık tuş gibi atanabilir\n"
      "• Türkçe, İngilizce, Almanca ve İspanyolca arayüz",
      "• The launcher log writes every line to disk at once\n"
      "• Settings files are protected against interrupted saves\n"
      "• Mouse buttons and the wheel can now be bound like keys\n"
      "• Turkish, English, German and Spanish interface",
      "• Das Launcher-Log schreibt jede Zeile sofort auf die Festplatte\n"
      "• Einstellungsdateien sind vor abgebrochenen Speichervorgängen geschützt\n"
      "• Maustasten und Mausrad lassen sich jetzt wie Tasten belegen\n"
      "• Oberfläche auf Türkisch, Englisch, Deutsch und Spanisch",
      "• El registro del launcher escribe cada línea en el disco al instante\n"
      "• Los archivos de ajustes están protegidos frente a guardados interrumpidos\n"
      "• Los botones y la rueda del ratón ya se pueden asignar como teclas\n"
      "• Interfaz en turco, inglés, alemán y español"}},
    {"release_notes_title",
     {"📝 Sürüm Notları", "📝 Release Notes", "📝 Versionshinweise", "📝 Notas de la versión"}},
    {"remind_later",
     {"⏰ Daha Sonra Hatırlat", "⏰ Remind Me Later", "⏰ Später erinnern",
      "⏰ Recordar más tarde"}},
    {"render_resolution",
     {"Render Çözünürlüğü", "Render Resolution", "Render-Auflösung",
      "Resolución de renderizado"}},
    {"res_desc",
     {"Oyunun iç çözünürlüğü; düşük değerler performansı artırır.",
      "The game's internal resolution; lower values improve performance.",
      "Die interne Auflösung des Spiels; niedrigere Werte verbessern die Leistung.",
      "La resolución interna del juego; los valores bajos mejoran el rendimiento."}},
    {"reset_defaults",
     {"🔄 Varsayılanlara Dön", "🔄 Reset to Defaults", "🔄 Standard wiederherstellen",
      "🔄 Restablecer valores"}},
    {"retry_with_alt",
     {"🔄 Alternatif Kaynakla Dene", "🔄 Retry with Alternative Source",
      "🔄 Mit alternativer Quelle erneut versuchen", "🔄 Reintentar con fuente alternativa"}},

    {"save_apply",
     {"✅ Kaydet ve Uygula", "✅ Save & Apply", "✅ Speichern & Anwenden", "✅ Guardar y aplicar"}},
    {"scan_not_found_inline",
     {"Sistemde oyun yüklü değil veya klasör bulunamadı! Lütfen oyunu kurun veya 'Manuel Seç' "
      "butonunu kullanın.",
      "Game is not installed or folder not found! Please install the game or use 'Browse'.",
      "Das Spiel ist nicht installiert oder der Ordner wurde nicht gefunden! Bitte "
      "installieren Sie das Spiel oder nutzen Sie 'Durchsuchen'.",
      "¡El juego no está instalado o no se encontró la carpeta! Instale el juego o use "
      "'Examinar'."}},
    {"select_this", {"Bunu Seç", "Select This", "Diesen wählen", "Seleccionar"}},

    // Sections of the key-binding page and dialog.
    {"sec_analog_sticks", {"Analog Çubuklar", "Analog Sticks", "Analogsticks", "Sticks analógicos"}},
    {"sec_digits_bindings",
     {"🔢 Rakam Tuşları", "🔢 Digit Keys", "🔢 Zifferntasten", "🔢 Teclas de dígitos"}},
    {"sec_dpad_menu",
     {"Yön Tuşları ve Menü", "D-Pad & Menu", "Steuerkreuz & Menü", "Cruceta y menú"}},
    {"sec_face_buttons", {"Ana Tuşlar", "Face Buttons", "Aktionstasten", "Botones frontales"}},
    {"sec_mouse_bindings",
     {"🖱 Fare Butonları", "🖱 Mouse Buttons", "🖱 Maustasten", "🖱 Botones del ratón"}},
    {"sec_numpad_bindings",
     {"🔢 Sayısal Tuş Takımı", "🔢 Numpad", "🔢 Ziffernblock", "🔢 Teclado numérico"}},
    {"sec_triggers",
     {"Tetikler ve Omuz Tuşları", "Triggers & Bumpers", "Trigger & Schultertasten",
      "Gatillos y botones superiores"}},

    // The status line after a settings or trophy file that could not be read
    // was set aside: the file's name goes in both places.
    {"settings_file_kept_bad",
     {"{} okunamadı ve {}.bad olarak saklandı; varsayılan ayarlar kullanılıyor.",
      "{} could not be read and was kept as {}.bad; the default settings are in use.",
      "{} konnte nicht gelesen werden und wurde als {}.bad aufbewahrt; die "
      "Standardeinstellungen sind aktiv.",
      "No se pudo leer {}; se guardó como {}.bad y se usan los ajustes predeterminados."}},
    {"trophy_file_kept_bad",
     {"{} okunamadı ve {}.bad olarak saklandı.", "{} could not be read and was kept as {}.bad.",
      "{} konnte nicht gelesen werden und wurde als {}.bad aufbewahrt.",
      "No se pudo leer {}; se guardó como {}.bad."}},

    {"shader_cache_desc",
     {"Önceden derlenmiş shader paketi oyun içi takılmaları ortadan kaldırır.",
      "A precompiled shader cache removes in-game stutter.",
      "Ein vorkompilierter Shader-Cache beseitigt Ruckler im Spiel.",
      "Una caché de shaders precompilada elimina los tirones en el juego."}},
    {"shader_cache_title",
     {"⚡ Shader Önbelleği", "⚡ Shader Cache", "⚡ Shader-Cache", "⚡ Caché de shaders"}},
    {"shader_download_btn",
     {"☁️ Shader Paketini İndir", "☁️ Download Shader Cache", "☁️ Shader-Cache herunterladen",
      "☁️ Descargar caché de shaders"}},
    {"shader_download_btn_update",
     {"☁️ Shader Paketini Güncelle", "☁️ Update Shader Cache", "☁️ Shader-Cache aktualisieren",
      "☁️ Actualizar caché de shaders"}},
    {"shader_downloading",
     {"⏳ Shader paketi indiriliyor...", "⏳ Downloading shader cache...",
      "⏳ Shader-Cache wird heruntergeladen...", "⏳ Descargando caché de shaders..."}},
    {"shader_installed_badge",
     {"✅ Tam Sürüm Shader Paketi Aktif ({} Shader Hazır)",
      "✅ Full Shader Cache Active ({} Shaders Ready)",
      "✅ Vollständiger Shader-Cache Aktiv ({} Shader Bereit)",
      "✅ Caché Completa de Shaders Activa ({} Shaders Listos)"}},
    {"shader_missing_badge",
     {"⚠️ Önbellek Eksik veya Kısmi ({} Shader Bulundu - İndirme Önerilir)",
      "⚠️ Cache Incomplete ({} Shaders Found - Download Recommended)",
      "⚠️ Cache Unvollständig ({} Shader Gefunden - Download Empfohlen)",
      "⚠️ Caché Incompleta ({} Shaders Encontrados - Se Recomienda Descargar)"}},
    {"shader_success",
     {"✅ Shader paketi başarıyla kuruldu! ({} shader önbelleğe alındı)",
      "✅ Shader cache installed successfully! ({} shaders cached)",
      "✅ Shader-Cache erfolgreich installiert! ({} Shader im Cache)",
      "✅ ¡Caché de shaders instalada con éxito! ({} shaders en caché)"}},
    {"show_shader_rage_meter",
     {"Shader Hazırlık Ekranını Göster", "Show Shader Preparation Screen",
      "Shader-Vorbereitung anzeigen", "Mostrar preparación de shaders"}},
    {"show_shader_rage_meter_desc",
     {"Oyun başlarken shader hazırlığının ilerlemesini gösteren ekranı açar.",
      "Shows a screen with the shader preparation progress while the game starts.",
      "Zeigt beim Spielstart einen Bildschirm mit dem Fortschritt der Shader-Vorbereitung.",
      "Muestra una pantalla con el progreso de la preparación de shaders al iniciar el "
      "juego."}},
    {"skip_cinematics",
     {"Ara Sahneleri Atla", "Skip Cinematics", "Zwischensequenzen überspringen",
      "Saltar cinemáticas"}},
    {"skip_cinematics_desc",
     {"Her videonun bir tuşla atlanabilmesini sağlayan yamayı ekler.",
      "Adds the patch that lets a button skip any video.",
      "Fügt den Patch hinzu, mit dem eine Taste jedes Video überspringt.",
      "Añade el parche que permite saltar cualquier vídeo con un botón."}},
    {"system_specs_title",
     {"💎 Sistem Özellikleri", "💎 System Specifications", "💎 Systemdaten",
      "💎 Especificaciones del sistema"}},

    // Spaced capital headings of the settings cards.
    {"tag_controller",
     {"K O N T R O L C Ü", "C O N T R O L L E R", "C O N T R O L L E R", "M A N D O"}},
    {"tag_game_location",
     {"O Y U N   K O N U M U", "G A M E   L O C A T I O N", "S P I E L P F A D",
      "U B I C A C I Ó N   D E L   J U E G O"}},
    {"tag_keyboard", {"K L A V Y E", "K E Y B O A R D", "T A S T A T U R", "T E C L A D O"}},
    {"tag_mods", {"M O D L A R", "M O D S", "M O D S", "M O D S"}},
    {"tag_patches", {"Y A M A L A R", "P A T C H E S", "P A T C H E S", "P A R C H E S"}},

    {"target_fps", {"Hedef FPS", "Target FPS", "Ziel-FPS", "FPS objetivo"}},
    {"up_to_date_notice",
     {"✅ En son sürümü kullanıyorsunuz.", "✅ You are using the latest version.",
      "✅ Sie verwenden die neueste Version.", "✅ Está usando la versión más reciente."}},
    {"up_to_date_title",
     {"Sistem Güncel", "System Up to Date", "System aktuell", "Sistema actualizado"}},
    {"update_available_badge",
     {"🚀 Güncelleme Mevcut", "🚀 Update Available", "🚀 Update verfügbar",
      "🚀 Actualización disponible"}},
    {"update_available_notice",
     {"Launcher'ın yeni bir sürümü GitHub deposunda yayımlandı. Güncellemek için aşağıdaki "
      "düğmeyi kullanın.",
      "A new launcher version has been published in the GitHub repository. Use the button "
      "below to update.",
      "Eine neue Launcher-Version wurde im GitHub-Repository veröffentlicht. Nutzen Sie die "
      "Schaltfläche unten zum Aktualisieren.",
      "Se ha publicado una nueva versión del launcher en el repositorio de GitHub. Use el "
      "botón de abajo para actualizar."}},
    {"update_backup_info",
     {"Güncellemeden önce ayarlarınız yedeklenir.",
      "Your settings are backed up before the update.",
      "Ihre Einstellungen werden vor dem Update gesichert.",
      "Sus ajustes se guardan antes de actualizar."}},
    {"update_modal_title",
     {"🚀 Launcher Güncellemesi", "🚀 Launcher Update", "🚀 Launcher-Update",
      "🚀 Actualización del launcher"}},
    {"updating_in_progress",
     {"⏳ Güncelleniyor...", "⏳ Updating...", "⏳ Wird aktualisiert...", "⏳ Actualizando..."}},

    {"view_on_github",
     {"GitHub'da Görüntüle", "View on GitHub", "Auf GitHub ansehen", "Ver en GitHub"}},
    {"vram_budget", {"VRAM Bütçesi", "VRAM Budget", "VRAM-Budget", "Presupuesto de VRAM"}},
    {"vram_budget_desc",
     {"Oyunun kullanabileceği en fazla ekran kartı belleği (MiB).",
      "The most video memory the game may use (MiB).",
      "Höchstmenge an Grafikspeicher, die das Spiel nutzen darf (MiB).",
      "Memoria de vídeo máxima que puede usar el juego (MiB)."}},
    {"vram_safe",
     {"✅ VRAM yeterli", "✅ VRAM is sufficient", "✅ VRAM ausreichend", "✅ VRAM suficiente"}},
    {"vram_warning",
     {"⚠️ Seçilen bütçe ekran kartı belleğini aşıyor",
      "⚠️ The selected budget exceeds your video memory",
      "⚠️ Das gewählte Budget übersteigt den Grafikspeicher",
      "⚠️ El presupuesto elegido supera la memoria de vídeo"}},
};

// MaxTranslationRows also sizes the lookup index in i18n.cpp, which has four slots for each
// permitted row, rounded up to a power of two. With a limit of 300, for instance, 4 * 300 = 1200
// becomes 2048 slots. Staying within the limit keeps at least three quarters of them free, which
// keeps probes short and gives a search for an unknown key an empty slot to stop at. With no free
// slot left, that search would never end. When the table outgrows the limit, raise the constant;
// the index grows with it.
static_assert(std::size(Rows) <= MaxTranslationRows);

// The lambda is called on the spot, and constexpr makes the compiler run it, so the program starts
// with the rows already in order. No start-up code has to run first, which means that other static
// initializers may use the table too. The text views refer to string literals, which live as long
// as the program, so copying a row copies no text.
constexpr auto SortedRows = [] {
    // The length is taken from Rows, so adding or removing a row needs no count to be changed by
    // hand.
    std::array<TranslationRow, std::size(Rows)> sorted{};
    // Rows is constant and can't be reordered in place, so the sort works on this copy. The
    // hand-written grouping stays as it is in the source.
    std::ranges::copy(Rows, sorted.begin());
    // The empty braces select the default "less than" order, and the last argument makes it
    // compare keys only. Keys are ordered byte by byte, with a shorter key before one that extends
    // it: "disable_dof" comes before "disable_dof_desc". "commit_date", written after "vsync",
    // moves between "close" and "cpu". The sort does not keep equal keys in their written order,
    // which doesn't matter because the check below refuses them.
    std::ranges::sort(sorted, {}, &TranslationRow::key);
    // This order is what the duplicate check below relies on. The index in i18n.cpp hashes each
    // key and would find the rows in any order.
    return sorted;
}();

// adjacent_find compares neighbours only, so it catches every repeat just because equal keys stand
// side by side after sorting. Run on Rows it would miss two equal keys with another row between
// them. A repeat would otherwise go unnoticed: the index would store both rows, a lookup would
// stop at the one inserted first, and edits to the other would never show. Only keys are compared,
// so several keys may share the same texts, as "display_mode_desc" and "display_desc" do.
static_assert(std::ranges::adjacent_find(SortedRows, {}, &TranslationRow::key) == SortedRows.end(),
              "a translation key is declared twice");

} // namespace

// Gives a view of the table, not a copy. The index in i18n.cpp keeps the addresses of single rows,
// so the rows must stay in static storage; a table built inside this function would leave those
// pointers dangling. The data is constant, so threads can read it at the same time without a lock.
std::span<const TranslationRow> TranslationRows() {
    // The checks above cover the number of rows and the keys, not the texts. A row with fewer than
    // four texts still compiles and leaves the remaining languages empty, and tr then returns the
    // same empty text as for an unknown key. The {} marks are not compared between languages
    // either. Keep their number equal within a row: "mods_count_summary" has three in each
    // language and "settings_file_kept_bad" has two.
    return SortedRows;
}

} // namespace Launcher::i18n
