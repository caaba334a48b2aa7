// Analytic uploader helpers. Mail addresses leave the controller only as the
// SHA-256 of the normalised address.
#pragma once

// out: 64 lower-case hex digits and a NUL. 0; -1 for a NULL or empty address
// (out then holds the empty text). Leading spaces are skipped, at most 64
// characters are taken, lower-cased (ASCII), and trailing spaces dropped.
int OAS_MailHash(const char* mail, char out[65]);
