/*
 * hcrkin: model equations of a hydrocracking reactor, as a plug-in library
 * for an equation-oriented process simulator.
 *
 * This header is the ABI. It declares the six exports with every argument
 * named by its role and position, and one function type per export: hosts
 * cast the result of dlsym() to these types, and the library's own
 * definitions are checked against them by the compiler.
 *
 * Calling convention, shared by all exports:
 *   - every argument is passed by address, scalars included; no export
 *     returns a value;
 *   - integers are 64-bit signed (int64_t), reals 8-byte IEEE doubles;
 *   - arrays are addressed 1-based in the documentation: X(1) is x[0];
 *   - a "request" is one byte, compared exactly and in upper case:
 *     'R' residuals, 'I' initial values, 'S' sparsity structure,
 *     'J' Jacobian values; any other byte sets *nz to 0 and does nothing else;
 *   - arguments documented as "not read" are accepted and ignored; they may be
 *     NULL;
 *   - exports validate nothing, report no errors and allocate nothing. Every
 *     index-record entry they read must be a valid 1-based position in X, and
 *     every output array must be large enough for the answer (its length is
 *     never passed). Undefined arithmetic yields IEEE infinities or NaN, which
 *     are returned as they are.
 *
 * Request protocol of the four equation callbacks:
 *   'S'  writes IROW(1..NZ) (where the callback has a row array), JCOL(1..NZ)
 *        and NZ; the structure depends only on the integer and flag arguments
 *        and the index record, never on the values in X.
 *   'J'  writes JVAL(1..NZ) in the order of the 'S' listing and the same NZ.
 *   'R'  writes F and sets NZ to 0.
 *   'I'  writes initial values into X at the callback's own positions and sets
 *        NZ to 0.
 *   Each request writes only what is listed; entries with the same position
 *   are never merged.
 *
 * Threads: the four equation callbacks keep nothing between calls and may be
 * called concurrently, each call with its own output arrays and NZ; calls may
 * share X as long as none writes ('I') a position another reads or writes.
 * The host services they call (the unit services on every reactor-block
 * call, KSV_DLN on the rate equation's 'J') must then be thread-safe. Each
 * user model keeps a registration record in process-wide storage: calls to
 * DEACTC and HCRLTEND must come one at a time, never from two threads at
 * once and never again from inside a host service that a model is calling;
 * they may run alongside calls of the equation callbacks.
 *
 * Host services: the library calls seven functions of the host (KSV_EUCINDEX,
 * KSV_EUCDEF, KSV_EUCCONV, KSV_DLN, KSV_INT, KSV_CHAR, KSV_MODLINIT), which it
 * leaves undefined and which the host process must provide by name; they are
 * declared in hcrkin/hcrkin_host.h.
 */
#ifndef HCRKIN_HCRKIN_H
#define HCRKIN_HCRKIN_H

/*
 * Version of these headers and of the library built from them. The SONAME
 * follows the major version: libhcrkin.so.MAJOR. The build refuses to
 * configure when these differ from the project version in CMakeLists.txt.
 */
#define HCRKIN_VERSION_MAJOR 0
#define HCRKIN_VERSION_MINOR 1
#define HCRKIN_VERSION_PATCH 0
#define HCRKIN_VERSION_STRING "0.1.0"

#include <stdint.h>

#if defined(HCRKIN_BUILDING_LIBRARY)
#define HCRKIN_EXPORT __attribute__((visibility("default")))
#else
#define HCRKIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Function types, one per export.                                          */
/* ------------------------------------------------------------------------ */

/*
 * Equality relation X(R(9)) = X(R(3)); one equation.
 *   'R' F(1) = X(R(9)) - X(R(3))            'I' X(R(9)) = X(R(3))
 *   'S' NZ = 2, IROW = (1, 1), JCOL = (R(9), R(3))
 *   'J' NZ = 2, JVAL = (1, -1)
 * Reads R(3) and R(9) only.
 */
typedef void hcrkin_ukinceqn_fn(const char* request, /*  1 */
                                const void* unused2, /*  2 not read */
                                const void* unused3, /*  3 not read */
                                const void* unused4, /*  4 not read */
                                const int64_t* r,    /*  5 index record */
                                double* x,           /*  6 variable vector */
                                const void* unused7, /*  7 not read */
                                double* f,           /*  8 residual, 1 entry */
                                double* jval,        /*  9 Jacobian values */
                                int64_t* nz,         /* 10 entry count */
                                int64_t* irow,       /* 11 rows */
                                int64_t* jcol);      /* 12 columns */

/*
 * Product relation X(R(11)) * X(R(12)) = X(R(3)); one equation.
 *   'R' F(1) = X(R(11)) * X(R(12)) - X(R(3))  'I' X(R(11)) = X(R(3)) / X(R(12))
 *   'S' NZ = 3, IROW = (1, 1, 1), JCOL = (R(11), R(12), R(3))
 *   'J' NZ = 3, JVAL = (X(R(12)), X(R(11)), -1)
 * Reads R(3), R(11) and R(12) only.
 */
typedef void hcrkin_ukinreqn_fn(const char* request, /*  1 */
                                const void* unused2, /*  2 not read */
                                const void* unused3, /*  3 not read */
                                const void* unused4, /*  4 not read */
                                const void* unused5, /*  5 not read */
                                const int64_t* r,    /*  6 index record */
                                double* x,           /*  7 variable vector */
                                const void* unused8, /*  8 not read */
                                double* f,           /*  9 residual, 1 entry */
                                double* jval,        /* 10 Jacobian values */
                                int64_t* nz,         /* 11 entry count */
                                int64_t* irow,       /* 12 rows */
                                int64_t* jcol);      /* 13 columns */

/*
 * Reactor block: 25 equations over the 97-component slate plus N - 97 extra
 * components.
 *   Reads R(2) (pressure), R(3) (first component flow), R(7) (first of the
 *   25 block variables) and R(8) (first of the 34 + 2(N - 97) parameters).
 *   'R' writes F(1..25); 'I' writes the 25 block variables;
 *   'S'/'J' list 453 + 4E entries, E = max(N - 97, 0).
 * N must be at least 97. On every call, whatever the request, the block asks
 * the host's unit services for "kg/cm2" and passes host arguments 12 to 14 on
 * to them unchanged.
 */
typedef void hcrkin_ukingeqn_fn(const char* request, /*  1 */
                                const void* unused2, /*  2 not read */
                                const int64_t* n,    /*  3 component count */
                                const int64_t* r,    /*  4 index record */
                                double* x,           /*  5 variable vector */
                                const void* unused6, /*  6 not read */
                                double* f,           /*  7 residuals, 25 */
                                double* jval,        /*  8 Jacobian values */
                                int64_t* nz,         /*  9 entry count */
                                int64_t* irow,       /* 10 rows */
                                int64_t* jcol,       /* 11 columns */
                                void* host12,        /* 12 host data */
                                void* host13,        /* 13 host data */
                                void* host14);       /* 14 host data */

/*
 * Rate of reaction IRXN (1 to 13): k * A * C(a1) * C(a2)^p, with a reverse
 * term for reactions 1 to 4. Logical flags are true when the lowest bit of
 * their first byte is 1. No row array: every entry belongs to the single
 * equation. Reads R(3), R(5), R(6), R(7) and R(8).
 */
typedef void hcrkin_ukinrate_fn(const char* request,  /*  1 */
                                const void* unused2,  /*  2 not read */
                                const void* unused3,  /*  3 not read */
                                const void* unused4,  /*  4 not read */
                                const int64_t* irxn,  /*  5 reaction number */
                                const void* lrev,     /*  6 logical flag */
                                const void* lrevr,    /*  7 logical flag */
                                const void* unused8,  /*  8 not read */
                                const int64_t* icomp, /*  9 a1, a2 */
                                const double* rpar,   /* 10 RPAR(2) = q */
                                const void* unused11, /* 11 not read */
                                const int64_t* iprod, /* 12 b */
                                const void* unused13, /* 13 not read */
                                const int64_t* r,     /* 14 index record */
                                const double* x,      /* 15 variable vector */
                                double* f,            /* 16 residual, 1 entry */
                                double* jval,         /* 17 Jacobian values */
                                int64_t* nz,          /* 18 entry count */
                                int64_t* jcol);       /* 19 columns */

/*
 * User model: catalyst deactivation (DEACTC, 45 inputs, 32 residuals) or
 * light-ends distribution (HCRLTEND, 206 inputs, 98 residuals).
 *   *iflag on entry: 1 initialise (register with the host), 2 evaluate
 *   (write FM), 5 name request; written -1 when an initialise request is
 *   refused (after the tenth in the life of the loaded library).
 * Every call takes part in the host's registration protocol through
 * KSV_MODLINIT. Calls must come from one thread at a time.
 */
typedef void hcrkin_user_model_fn(const void* unused1, /* 1 not read */
                                  const void* unused2, /* 2 not read */
                                  const double* xm,    /* 3 inputs */
                                  double* fm,          /* 4 residuals */
                                  int64_t* iflag);     /* 5 request flag */

/* ------------------------------------------------------------------------ */
/* The exports.                                                             */
/* ------------------------------------------------------------------------ */

HCRKIN_EXPORT hcrkin_ukinceqn_fn QW_HCR_UKINCEQN;
HCRKIN_EXPORT hcrkin_ukinreqn_fn QW_HCR_UKINREQN;
HCRKIN_EXPORT hcrkin_ukingeqn_fn QW_HCR_UKINGEQN;
HCRKIN_EXPORT hcrkin_ukinrate_fn QW_HCR_UKINRATE;
HCRKIN_EXPORT hcrkin_user_model_fn DEACTC;
HCRKIN_EXPORT hcrkin_user_model_fn HCRLTEND;

#ifdef __cplusplus
}
#endif

#endif /* HCRKIN_HCRKIN_H */
