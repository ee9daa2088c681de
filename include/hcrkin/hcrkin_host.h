/*
 * The host services that hcrkin calls. The library leaves them undefined; the
 * host process provides them by name (exported from the executable, or from a
 * library loaded before hcrkin), and they are resolved when hcrkin is loaded.
 *
 * Convention: every argument is passed by address, except text lengths, which
 * trail the list as 64-bit values in the order of the texts. Texts have
 * explicit lengths and no terminator. A service that returns text takes its
 * result area and that area's length as its first two arguments.
 *
 * What the library relies on:
 *   KSV_EUCINDEX  writes the index of the named unit into *index.
 *   KSV_EUCDEF    writes a second index for the same unit text into *index;
 *                 the 16-character buffer is never read by the library.
 *   KSV_EUCCONV   writes the conversion result for *index into *first; the
 *                 library never reads *second. The reactor block forms
 *                 U = 1 / (A2 / A1) from the results for the EUCINDEX and the
 *                 EUCDEF index and relies on PR / U being PR in kg/cm2.
 *   KSV_DLN       returns the natural logarithm of *value, leaving it as is.
 *   KSV_INT       returns the integer setting named by the key ("SPAR").
 *   KSV_CHAR      fills all 80 characters of result with the text setting
 *                 named by the key ("MDIR", "MDL").
 *   KSV_MODLINIT  the registration service of user models; may rewrite
 *                 *iflag, which the model reads again after the call. The
 *                 words and the name are the model's registration record,
 *                 at fixed addresses for the life of the library.
 */
#ifndef HCRKIN_HCRKIN_HOST_H
#define HCRKIN_HCRKIN_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void ksv_eucindex_fn(const char* unit, int64_t* index, void* host14, int64_t unit_len);
typedef void ksv_eucdef_fn(const char* unit, char* buffer16, int64_t* index, void* host14,
                           int64_t unit_len, int64_t buffer_len);
typedef void ksv_eucconv_fn(int64_t* index, int64_t* zero, int64_t* one, double* first,
                            double* second, void* host12, void* host13, void* host14);
typedef double ksv_dln_fn(const double* value);
typedef int64_t ksv_int_fn(const char* key, int64_t key_len);
typedef void ksv_char_fn(char* result, int64_t result_len, const char* key, int64_t key_len);
typedef void ksv_modlinit_fn(int64_t* word1, char* name7, int64_t* word3, int64_t* word4,
                             int64_t* word5, int64_t* iflag, int64_t name_len);

#define HCRKIN_HOST_SERVICE __attribute__((visibility("default")))

HCRKIN_HOST_SERVICE ksv_eucindex_fn KSV_EUCINDEX;
HCRKIN_HOST_SERVICE ksv_eucdef_fn KSV_EUCDEF;
HCRKIN_HOST_SERVICE ksv_eucconv_fn KSV_EUCCONV;
HCRKIN_HOST_SERVICE ksv_dln_fn KSV_DLN;
HCRKIN_HOST_SERVICE ksv_int_fn KSV_INT;
HCRKIN_HOST_SERVICE ksv_char_fn KSV_CHAR;
HCRKIN_HOST_SERVICE ksv_modlinit_fn KSV_MODLINIT;

#ifdef __cplusplus
}
#endif

#endif /* HCRKIN_HCRKIN_HOST_H */
