/*
 * A library that looks like a plug-in but lacks the export HCRLTEND: the
 * package must refuse it with a message that names the missing export. The
 * five exports it has answer nothing; they are never called.
 */
#include <hcrkin/hcrkin.h>

/* Of the pointers passed in, only nz is dereferenced, so it must be valid. A count of zero tells a
   caller that irow, jcol and jval hold no entries. C linkage gives the symbol the same plain name
   as the extern "C" definition in src/callbacks/export.cpp. */
void QW_HCR_UKINCEQN(const char* request, const void* unused2, const void* unused3,
                     const void* unused4, const int64_t* r, double* x, const void* unused7,
                     double* f, double* jval, int64_t* nz, int64_t* irow, int64_t* jcol) {
  (void)request, (void)unused2, (void)unused3, (void)unused4, (void)r, (void)x, (void)unused7;
  (void)f, (void)jval, (void)irow, (void)jcol;
  *nz = 0;
}

/* One more unused pointer comes before r than in QW_HCR_UKINCEQN, so r is sixth and x seventh; the
   order has to stay aligned with the real entry point. */
void QW_HCR_UKINREQN(const char* request, const void* unused2, const void* unused3,
                     const void* unused4, const void* unused5, const int64_t* r, double* x,
                     const void* unused8, double* f, double* jval, int64_t* nz, int64_t* irow,
                     int64_t* jcol) {
  (void)request, (void)unused2, (void)unused3, (void)unused4, (void)unused5, (void)r, (void)x;
  (void)unused8, (void)f, (void)jval, (void)irow, (void)jcol;
  *nz = 0;
}

/* n and r have the same type, so the compiler would not notice them being swapped. The three
   trailing host pointers are ignored too. */
void QW_HCR_UKINGEQN(const char* request, const void* unused2, const int64_t* n, const int64_t* r,
                     double* x, const void* unused6, double* f, double* jval, int64_t* nz,
                     int64_t* irow, int64_t* jcol, void* host12, void* host13, void* host14) {
  (void)request, (void)unused2, (void)n, (void)r, (void)x, (void)unused6, (void)f, (void)jval;
  (void)irow, (void)jcol, (void)host12, (void)host13, (void)host14;
  *nz = 0;
}

/* There is no irow here, unlike the equation callbacks above: an entry is placed by jcol alone. x
   is const, so this signature offers no way to initialise a variable through it. */
void QW_HCR_UKINRATE(const char* request, const void* unused2, const void* unused3,
                     const void* unused4, const int64_t* irxn, const void* lrev, const void* lrevr,
                     const void* unused8, const int64_t* icomp, const double* rpar,
                     const void* unused11, const int64_t* iprod, const void* unused13,
                     const int64_t* r, const double* x, double* f, double* jval, int64_t* nz,
                     int64_t* jcol) {
  (void)request, (void)unused2, (void)unused3, (void)unused4, (void)irxn, (void)lrev;
  (void)lrevr, (void)unused8, (void)icomp, (void)rpar, (void)unused11, (void)iprod;
  (void)unused13, (void)r, (void)x, (void)f, (void)jval, (void)jcol;
  *nz = 0;
}

/* With no nz to clear, nothing is written at all: fm and the request flag keep the values the
   caller gave them. */
void DEACTC(const void* unused1, const void* unused2, const double* xm, double* fm,
            int64_t* iflag) {
  (void)unused1, (void)unused2, (void)xm, (void)fm, (void)iflag;
}
