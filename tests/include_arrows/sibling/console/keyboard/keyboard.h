// The keyboard reaching back into the screen, which closes a circle: the
// include check must refuse this side as well.
#pragma once

#include "console/screen/screen.h"
