// Forwards to the host interface's own header, for the decoder tests that
// still name this place; removed when they name hostapi/ themselves.
#pragma once

#include "hostapi/host_api.h"
