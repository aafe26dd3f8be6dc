/*
 * Makes a heap copy of the Python language whose five external-scanner entry points are replaced
 * with the reference scanner's, and frees that copy. Each parser given the copy calls these
 * functions instead of the grammar's own.
 */
#include "python_reference.h"

#include <stdlib.h>

#include "tree_sitter/parser.h"

const TSLanguage* tree_sitter_python(void);

void* ledger_python_reference_scanner_create(void);
void ledger_python_reference_scanner_destroy(void* payload);
bool ledger_python_reference_scanner_scan(void* payload, TSLexer* lexer, const bool* valid_symbols);
unsigned ledger_python_reference_scanner_serialize(void* payload, char* buffer);
void ledger_python_reference_scanner_deserialize(void* payload, const char* buffer,
                                                 unsigned length);

const TSLanguage* ledger_python_reference_language_new(void) {
  TSLanguage* copy = malloc(sizeof *copy);
  if (copy == NULL) return NULL;
  *copy = *tree_sitter_python();
  copy->external_scanner.create = ledger_python_reference_scanner_create;
  copy->external_scanner.destroy = ledger_python_reference_scanner_destroy;
  copy->external_scanner.scan = ledger_python_reference_scanner_scan;
  copy->external_scanner.serialize = ledger_python_reference_scanner_serialize;
  copy->external_scanner.deserialize = ledger_python_reference_scanner_deserialize;
  return copy;
}

void ledger_python_reference_language_delete(const TSLanguage* language) {
  /* The const is cast away because the copy came from malloc. */
  free((void*)language);
}
