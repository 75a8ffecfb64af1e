// The formats the host writes: the API's, resolved (never PCX_FORMAT_AUTO).
#pragma once

#include "pcxhost.h"

using OutputFormat = pcx_format;
