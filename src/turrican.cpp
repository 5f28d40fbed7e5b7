#include "turrican.h"
