// Public entry points of the validation library.
#pragma once
