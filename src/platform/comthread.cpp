#include "comthread.h"
