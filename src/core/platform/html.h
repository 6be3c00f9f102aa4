#pragma once
// The HTML document and selector API lives in html/ (document.h, selector.h).
#include "html/document.h"
