// libzyrngpu is linked whole from zyrngpu_objects; this unit only gives the
// shared library target a source of its own.
