// The screen reaching sideways into the keyboard, as the bell's wait once
// tempted it to: the include check must refuse this tree.
#pragma once

#include "console/keyboard/keyboard.h"
