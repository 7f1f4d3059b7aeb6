/* The interface's records compiled as C, as a C caller sees them. */
#include "portable_record_fields.h"

const ZyrnPortableLayoutEntry zyrn_portable_c_layout[] = {
    ZYRN_PORTABLE_RECORDS(ZYRN_PORTABLE_RECORD_ENTRY)
    ZYRN_PORTABLE_RECORD_FIELDS(ZYRN_PORTABLE_FIELD_ENTRY)
};
const size_t zyrn_portable_c_layout_count =
    sizeof(zyrn_portable_c_layout) / sizeof(zyrn_portable_c_layout[0]);
