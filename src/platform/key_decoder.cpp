#include "platform/key_decoder.h"

// To be built.
