#pragma once

// The locale model: locale records, LCID resolution, locale information and number and date texts.

#include "platform/locale/locale.h"
