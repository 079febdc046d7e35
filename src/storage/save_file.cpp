#include "storage/save_file.h"

// To be built.
