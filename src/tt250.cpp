#include "tt250.h"
