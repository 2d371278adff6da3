// Stands for the real screen header in the refused tree.
#pragma once
