#include "datepatterns.h"
