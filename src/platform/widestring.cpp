#include "widestring.h"
