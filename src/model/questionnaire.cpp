#include "model/questionnaire.h"

// To be built.
