#include "platform/presenter.h"

// To be built.
