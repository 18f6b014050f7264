#include "rtc/DataChannel.h"
