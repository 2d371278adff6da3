// The sound reaching up into the screen, as it once did for the bell: the
// include check must refuse this tree.
#pragma once

#include "console/screen/screen.h"
