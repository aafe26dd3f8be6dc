/* tree-sitter's allocation functions in this build. The tree-sitter core
 * and the grammars' scanners are compiled with this header forced in
 * (cmake/grammars.cmake), so that each block a parse allocates is charged
 * to the parse (parse_memory.hpp). */
#ifndef LEDGER_TS_ALLOCATOR_H_
#define LEDGER_TS_ALLOCATOR_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* ledger_ts_malloc(size_t size);
void* ledger_ts_calloc(size_t count, size_t size);
void* ledger_ts_realloc(void* block, size_t size);
void ledger_ts_free(void* block);

#ifdef __cplusplus
}
#endif

/* tree-sitter's alloc.h headers define these only when they are not yet. */
#define ts_malloc ledger_ts_malloc
#define ts_calloc ledger_ts_calloc
#define ts_realloc ledger_ts_realloc
#define ts_free ledger_ts_free

#endif
