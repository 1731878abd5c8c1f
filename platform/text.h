#pragma once

// Text: UTF-8 and UTF-16, case folding and white space, printf-style and message formatting, number texts.

#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/message.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"
