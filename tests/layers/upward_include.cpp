// Compiled with the catalogue's include root only: the scanner sits above the catalogue, so
// this include must not be found.
#include "scanner/scan_job.h"
