/* The Python grammar with its scanner as it was before it kept its
 * look-ahead over runs of comment lines: the reference that the trees of
 * the real one are compared with. Only the scanner differs; the parse
 * tables are the real grammar's. */
#ifndef LEDGER_PYTHON_REFERENCE_H_
#define LEDGER_PYTHON_REFERENCE_H_

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A copy of tree_sitter_python() whose external scanner is the reference.
 * The caller owns it and gives it back with
 * ledger_python_reference_language_delete, after every parser using it. */
const TSLanguage* ledger_python_reference_language_new(void);
void ledger_python_reference_language_delete(const TSLanguage* language);

#ifdef __cplusplus
}
#endif

#endif
