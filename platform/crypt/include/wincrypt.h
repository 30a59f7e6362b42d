// Certificate names (crypt32). The certificate stores and contexts are
// declared in winsim/cert_store.h, which windows.h brings.
#pragma once

#include "dpapi.h"
#include "winsim/cert_store.h"
#include "winsim/types.h"

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5

#define CERT_NAME_ISSUER_FLAG 0x1

// The simple display name of the subject (or, with CERT_NAME_ISSUER_FLAG, of
// the issuer): the first of its common name, organizational unit,
// organization and e-mail attributes. The friendly display type gives the
// same here. Answers the number of characters including the terminator; with
// a null buffer or a size of 0 only that number; a name that does not fit is
// cut and terminated. A certificate without such an attribute (or one that
// does not decode) gives the empty text, 1. Other types give the empty text.
DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara, LPWSTR name,
                                DWORD size);
