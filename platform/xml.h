#pragma once

// XML: the DOM of the configuration file, the namespaces of the serialised documents, and the XML text of
// serialisable objects.

#include "platform/xml/dom.h"
#include "platform/xml/serialize.h"
#include "platform/xml/xmlns.h"
