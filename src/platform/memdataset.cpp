#include "memdataset.h"
