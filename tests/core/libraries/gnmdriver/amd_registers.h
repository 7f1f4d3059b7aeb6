// AMD's public register addresses (Sea Islands), as register indices, for
// the registers the driver's builders write.
#pragma once

#include "pm4_reader.h"

namespace GnmTest::AmdReg {

// SH registers.
constexpr uint32_t SPI_SHADER_PGM_RSRC3_PS = Reg(0xB01C);
// The PS program registers sit 4 bytes apart from 0xB020 to 0xB02C, so their register indices are
// consecutive.
constexpr uint32_t SPI_SHADER_PGM_LO_PS = Reg(0xB020);
constexpr uint32_t SPI_SHADER_PGM_HI_PS = Reg(0xB024);
constexpr uint32_t SPI_SHADER_PGM_RSRC1_PS = Reg(0xB028);
constexpr uint32_t SPI_SHADER_PGM_RSRC2_PS = Reg(0xB02C);
// Stage groups are 0x100 bytes apart: PS at 0xB0xx, VS 0xB1xx, GS 0xB2xx, ES 0xB3xx, HS 0xB4xx, LS
// 0xB5xx. RSRC3 is at +0x1C in the other five groups but at +0x18 here, so this address can't be
// derived from its neighbours.
constexpr uint32_t SPI_SHADER_PGM_RSRC3_VS = Reg(0xB118);
// Takes the +0x1C place that holds RSRC3 in the other stage groups.
constexpr uint32_t SPI_SHADER_LATE_ALLOC_VS = Reg(0xB11C);
constexpr uint32_t SPI_SHADER_PGM_LO_VS = Reg(0xB120);
constexpr uint32_t SPI_SHADER_PGM_HI_VS = Reg(0xB124);
constexpr uint32_t SPI_SHADER_PGM_RSRC1_VS = Reg(0xB128);
constexpr uint32_t SPI_SHADER_PGM_RSRC2_VS = Reg(0xB12C);
// Base for VS user-data slots. Packets carry the dword offset from 0xB000: (0xB130 - 0xB000) / 4 =
// 0x4C, so slot 3 becomes 0x4F in the indirect draw tests.
constexpr uint32_t SPI_SHADER_USER_DATA_VS_0 = Reg(0xB130);
constexpr uint32_t SPI_SHADER_PGM_RSRC3_GS = Reg(0xB21C);
constexpr uint32_t SPI_SHADER_PGM_LO_GS = Reg(0xB220);
constexpr uint32_t SPI_SHADER_PGM_HI_GS = Reg(0xB224);
constexpr uint32_t SPI_SHADER_PGM_RSRC1_GS = Reg(0xB228);
constexpr uint32_t SPI_SHADER_PGM_RSRC2_GS = Reg(0xB22C);
constexpr uint32_t SPI_SHADER_PGM_RSRC3_ES = Reg(0xB31C);
constexpr uint32_t SPI_SHADER_PGM_LO_ES = Reg(0xB320);
constexpr uint32_t SPI_SHADER_PGM_HI_ES = Reg(0xB324);
constexpr uint32_t SPI_SHADER_PGM_RSRC1_ES = Reg(0xB328);
constexpr uint32_t SPI_SHADER_PGM_RSRC2_ES = Reg(0xB32C);
// The ES base comes to 0x330 / 4 = 0xCC, so slots 1 and 15 appear in packets as 0xCD and 0xDB.
constexpr uint32_t SPI_SHADER_USER_DATA_ES_0 = Reg(0xB330);
constexpr uint32_t SPI_SHADER_PGM_RSRC3_HS = Reg(0xB41C);
constexpr uint32_t SPI_SHADER_PGM_LO_HS = Reg(0xB420);
constexpr uint32_t SPI_SHADER_PGM_HI_HS = Reg(0xB424);
constexpr uint32_t SPI_SHADER_PGM_RSRC1_HS = Reg(0xB428);
constexpr uint32_t SPI_SHADER_PGM_RSRC2_HS = Reg(0xB42C);
constexpr uint32_t SPI_SHADER_PGM_RSRC3_LS = Reg(0xB51C);
constexpr uint32_t SPI_SHADER_PGM_LO_LS = Reg(0xB520);
constexpr uint32_t SPI_SHADER_PGM_HI_LS = Reg(0xB524);
constexpr uint32_t SPI_SHADER_PGM_RSRC1_LS = Reg(0xB528);
constexpr uint32_t SPI_SHADER_PGM_RSRC2_LS = Reg(0xB52C);
// The LS base comes to 0x530 / 4 = 0x14C, which makes slots 1 and 2 0x14D and 0x14E.
constexpr uint32_t SPI_SHADER_USER_DATA_LS_0 = Reg(0xB530);
constexpr uint32_t COMPUTE_NUM_THREAD_X = Reg(0xB81C);
constexpr uint32_t COMPUTE_NUM_THREAD_Y = Reg(0xB820);
constexpr uint32_t COMPUTE_NUM_THREAD_Z = Reg(0xB824);
constexpr uint32_t COMPUTE_PGM_LO = Reg(0xB830);
constexpr uint32_t COMPUTE_PGM_HI = Reg(0xB834);
constexpr uint32_t COMPUTE_PGM_RSRC1 = Reg(0xB848);
constexpr uint32_t COMPUTE_PGM_RSRC2 = Reg(0xB84C);
// The default value depends on the block: the graphics sequences are expected to write 0, the
// dispatch block 0x170.
constexpr uint32_t COMPUTE_RESOURCE_LIMITS = Reg(0xB854);
constexpr uint32_t COMPUTE_STATIC_THREAD_MGMT_SE0 = Reg(0xB858);
constexpr uint32_t COMPUTE_STATIC_THREAD_MGMT_SE1 = Reg(0xB85C);

// Context registers.
constexpr uint32_t PA_SC_CLIPRECT_RULE = Reg(0x2820C);
constexpr uint32_t CB_SHADER_MASK = Reg(0x2823C);
// MAX has the lower address of the pair, while the default sequences are expected to write MIN
// first. Keep the two values apart when editing: MIN gets 0 and MAX gets 0xFFFFFFFF.
constexpr uint32_t VGT_MAX_VTX_INDX = Reg(0x28400);
constexpr uint32_t VGT_MIN_VTX_INDX = Reg(0x28404);
// Among the default sequences just the newest writes this one; the 32-dword context block writes
// it too.
constexpr uint32_t VGT_INDX_OFFSET = Reg(0x28408);
constexpr uint32_t VGT_MULTI_PRIM_IB_RESET_INDX = Reg(0x2840C);
constexpr uint32_t SPI_VS_OUT_CONFIG = Reg(0x286C4);
constexpr uint32_t SPI_PS_INPUT_ENA = Reg(0x286CC);
constexpr uint32_t SPI_PS_INPUT_ADDR = Reg(0x286D0);
constexpr uint32_t SPI_PS_IN_CONTROL = Reg(0x286D8);
constexpr uint32_t SPI_BARYC_CNTL = Reg(0x286E0);
constexpr uint32_t SPI_SHADER_POS_FORMAT = Reg(0x2870C);
constexpr uint32_t SPI_SHADER_Z_FORMAT = Reg(0x28710);
constexpr uint32_t SPI_SHADER_COL_FORMAT = Reg(0x28714);
constexpr uint32_t CB_COLOR_CONTROL = Reg(0x28808);
constexpr uint32_t DB_SHADER_CONTROL = Reg(0x2880C);
constexpr uint32_t PA_CL_CLIP_CNTL = Reg(0x28810);
constexpr uint32_t PA_CL_VTE_CNTL = Reg(0x28818);
constexpr uint32_t PA_CL_VS_OUT_CNTL = Reg(0x2881C);
constexpr uint32_t PA_SU_POINT_SIZE = Reg(0x28A00);
constexpr uint32_t PA_SU_POINT_MINMAX = Reg(0x28A04);
constexpr uint32_t PA_SU_LINE_CNTL = Reg(0x28A08);
constexpr uint32_t VGT_OUTPUT_PATH_CNTL = Reg(0x28A10);
// As with the vertex index limits, MAX comes before MIN.
constexpr uint32_t VGT_HOS_MAX_TESS_LEVEL = Reg(0x28A18);
constexpr uint32_t VGT_HOS_MIN_TESS_LEVEL = Reg(0x28A1C);
constexpr uint32_t VGT_GS_MODE = Reg(0x28A40);
constexpr uint32_t PA_SC_MODE_CNTL_0 = Reg(0x28A48);
// The default differs between entry points even when they share a sequence, so the draw block test
// replaces this register's expected value.
constexpr uint32_t PA_SC_MODE_CNTL_1 = Reg(0x28A4C);
constexpr uint32_t VGT_GS_PER_ES = Reg(0x28A54);
constexpr uint32_t VGT_ES_PER_GS = Reg(0x28A58);
constexpr uint32_t VGT_GS_PER_VS = Reg(0x28A5C);
constexpr uint32_t VGT_GS_OUT_PRIM_TYPE = Reg(0x28A6C);
// As a context register offset this is (0x28AA8 - 0x28000) / 4 = 0x2AA, the second dword in the
// VGT control cases.
constexpr uint32_t IA_MULTI_VGT_PARAM = Reg(0x28AA8);
constexpr uint32_t VGT_VTX_CNT_EN = Reg(0x28AB8);
constexpr uint32_t VGT_LS_HS_CONFIG = Reg(0x28B58);
constexpr uint32_t VGT_TF_PARAM = Reg(0x28B6C);
constexpr uint32_t PA_SU_POLY_OFFSET_DB_FMT_CNTL = Reg(0x28B78);
constexpr uint32_t VGT_GS_INSTANCE_CNT = Reg(0x28B90);
constexpr uint32_t VGT_STRMOUT_CONFIG = Reg(0x28B94);
constexpr uint32_t PA_SC_AA_CONFIG = Reg(0x28BE0);
constexpr uint32_t PA_SU_VTX_CNTL = Reg(0x28BE4);
// By address the order is vertical clip, vertical discard, horizontal clip, horizontal discard.
// The default sequences are expected to write both clip values before both discard values, each
// 0x3F800000, which is 1.0 as a float.
constexpr uint32_t PA_CL_GB_VERT_CLIP_ADJ = Reg(0x28BE8);
constexpr uint32_t PA_CL_GB_VERT_DISC_ADJ = Reg(0x28BEC);
constexpr uint32_t PA_CL_GB_HORZ_CLIP_ADJ = Reg(0x28BF0);
constexpr uint32_t PA_CL_GB_HORZ_DISC_ADJ = Reg(0x28BF4);
constexpr uint32_t PA_SC_AA_MASK_X0Y0_X1Y0 = Reg(0x28C38);
constexpr uint32_t PA_SC_AA_MASK_X0Y1_X1Y1 = Reg(0x28C3C);
constexpr uint32_t VGT_OUT_DEALLOC_CNTL = Reg(0x28C5C);

// User-configuration registers.
constexpr uint32_t GRBM_GFX_INDEX = Reg(0x30800);

} // namespace GnmTest::AmdReg
