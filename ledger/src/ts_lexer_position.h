/* The byte offset in the text of the character a tree-sitter lexer looks
 * at. A scanner is given only the public TSLexer, which has no call for it;
 * this build of the core adds one (ts_lexer_position.c). The JavaScript and
 * TypeScript scanners use it to keep what they read ahead over a run of
 * comments for the bytes it covers (cmake/patches/javascript-scanner.patch,
 * typescript-common-scanner.patch). */
#ifndef LEDGER_TS_LEXER_POSITION_H_
#define LEDGER_TS_LEXER_POSITION_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TSLexer;

/* `lexer` must be the one the parser passed to the scanner. */
uint32_t ledger_ts_lexer_position(const struct TSLexer* lexer);

#ifdef __cplusplus
}
#endif

#endif
