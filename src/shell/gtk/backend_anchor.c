/* Keeps the backend library non-empty before any backend source exists. */
int lunvor_backend_anchor;
