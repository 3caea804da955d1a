/*
 * Starts from zlib and moves to ISA-L only when present, allowed and level <= 3.
 */
#include "deflate_engine.h"

EngineLevel ChooseDeflateEngine(int level, bool zlib_only) {
  EngineLevel choice;
  choice.level = level;
  choice.engine = &ZlibEngine();
  const DeflateEngine* isal = IsalEngine();
  if (isal != nullptr && !zlib_only && level <= 3) choice.engine = isal;
  return choice;
}
