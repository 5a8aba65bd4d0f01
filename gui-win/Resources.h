#pragma once
// Resource numbers of the pictures and icons built into pelorin.exe (pelorin.rc.in).
#define IDI_PELORIN 1  // the program's icon: the first icon resource is the file's icon
#define IDB_LOGO_IDLE 101
#define IDB_LOGO_CONNECTING 102
#define IDB_LOGO_CONNECTED 103
#define IDI_LOG_INFORMATION 111
#define IDI_LOG_ERROR 112
#define IDI_CONN_WAITING 121
#define IDI_CONN_ACTIVE 122
#define IDI_CONN_FINISHED 123
