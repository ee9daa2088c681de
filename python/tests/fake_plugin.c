/*
 * A library with the plug-in's six exports that breaks the call protocol,
 * for the package's checks of what a plug-in reports: each equation callback
 * answers 'S' or 'J' with a count or a position that no host may use. Built
 * twice: complete, and with LACKS_HCRLTEND defined, without the export
 * HCRLTEND (a library that the package must refuse to load).
 */
#include <hcrkin/hcrkin.h>

/* The reactor block: 'S' reports far more entries than any host array holds. */
void QW_HCR_UKINGEQN(const char* request, const void* unused2, const int64_t* n, const int64_t* r,
                     double* x, const void* unused6, double* f, double* jval, int64_t* nz,
                     int64_t* irow, int64_t* jcol, void* host12, void* host13, void* host14) {
  (void)unused2, (void)n, (void)r, (void)x, (void)unused6, (void)jval, (void)irow, (void)jcol;
  (void)host12, (void)host13, (void)host14;
  *nz = 0;
  if (*request == 'R') {
    for (int k = 0; k < 25; ++k) f[k] = 0.0;
  } else if (*request == 'S') {
    *nz = (int64_t)1 << 40;
  }
}

/* The rate: 'S' lists a column that is no position in X. */
void QW_HCR_UKINRATE(const char* request, const void* unused2, const void* unused3,
                     const void* unused4, const int64_t* irxn, const void* lrev, const void* lrevr,
                     const void* unused8, const int64_t* icomp, const double* rpar,
                     const void* unused11, const int64_t* iprod, const void* unused13,
                     const int64_t* r, const double* x, double* f, double* jval, int64_t* nz,
                     int64_t* jcol) {
  (void)unused2, (void)unused3, (void)unused4, (void)irxn, (void)lrev, (void)lrevr, (void)unused8;
  (void)icomp, (void)rpar, (void)unused11, (void)iprod, (void)unused13, (void)r, (void)x;
  (void)f, (void)jval;
  *nz = 0;
  if (*request == 'S') {
    *nz = 1;
    jcol[0] = 0;
  }
}

/* The equality: 'S' puts an entry in a second row of its one equation. */
void QW_HCR_UKINCEQN(const char* request, const void* unused2, const void* unused3,
                     const void* unused4, const int64_t* r, double* x, const void* unused7,
                     double* f, double* jval, int64_t* nz, int64_t* irow, int64_t* jcol) {
  (void)unused2, (void)unused3, (void)unused4, (void)x, (void)unused7, (void)f, (void)jval;
  *nz = 0;
  if (*request == 'S') {
    *nz = 2;
    irow[0] = 1, irow[1] = 2;
    jcol[0] = r[8], jcol[1] = r[2];
  }
}

/* The product: 'J' reports one entry fewer than 'S' listed. */
void QW_HCR_UKINREQN(const char* request, const void* unused2, const void* unused3,
                     const void* unused4, const void* unused5, const int64_t* r, double* x,
                     const void* unused8, double* f, double* jval, int64_t* nz, int64_t* irow,
                     int64_t* jcol) {
  (void)unused2, (void)unused3, (void)unused4, (void)unused5, (void)x, (void)unused8, (void)f;
  *nz = 0;
  if (*request == 'S') {
    *nz = 3;
    irow[0] = irow[1] = irow[2] = 1;
    jcol[0] = r[10], jcol[1] = r[11], jcol[2] = r[2];
  } else if (*request == 'J') {
    *nz = 2;
    jval[0] = jval[1] = 1.0;
  }
}

void DEACTC(const void* unused1, const void* unused2, const double* xm, double* fm,
            int64_t* iflag) {
  (void)unused1, (void)unused2, (void)xm, (void)fm, (void)iflag;
}

#ifndef LACKS_HCRLTEND
void HCRLTEND(const void* unused1, const void* unused2, const double* xm, double* fm,
              int64_t* iflag) {
  (void)unused1, (void)unused2, (void)xm, (void)fm, (void)iflag;
}
#endif
