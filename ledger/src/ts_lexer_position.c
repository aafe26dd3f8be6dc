/* Compiled into the tree-sitter core, whose lexer hands its scanners the
 * TSLexer at the start of its own Lexer struct. */
#include "ts_lexer_position.h"

#include "lexer.h"

uint32_t ledger_ts_lexer_position(const struct TSLexer* lexer) {
  return ((const Lexer*)lexer)->current_position.bytes;
}
