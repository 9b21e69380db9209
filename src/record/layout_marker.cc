// Names the layout of cache images this build reads and writes; only ever
// looked at from outside, as an exported symbol.
extern "C" __attribute__((visibility("default"))) const char feedercabinet_snmp_layout_marker[] =
    "SNMP_CACHE_LAYOUT:feedercabinet:739";
