#include "numberpatterns.h"
