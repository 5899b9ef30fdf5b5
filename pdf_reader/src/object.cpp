#include "pdf_reader/object.hpp"
