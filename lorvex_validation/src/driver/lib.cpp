#include "driver/lib.hpp"
