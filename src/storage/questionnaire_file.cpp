#include "storage/questionnaire_file.h"

// To be built.
