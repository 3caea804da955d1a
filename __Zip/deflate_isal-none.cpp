// A build without ISA-L: zlib deflates at every level.
#include "deflate_engine.h"

const DeflateEngine* IsalEngine() { return nullptr; }
