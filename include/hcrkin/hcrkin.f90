! hcrkin: model equations of a hydrocracking reactor, as a plug-in library.
!
! Fortran interface module: the six exports of hcrkin/hcrkin.h as bind(C)
! procedures with their exact names and argument lists, one abstract
! interface per export, and the seven host services of hcrkin/hcrkin_host.h
! as abstract interfaces. Compile this file with the host's own sources
! (module files are specific to one compiler); it needs Fortran 2018 for the
! assumed-type and optional dummies of bind(C) procedures (built with gfortran 12).
!
! Mapping of the C ABI:
!   - every argument is passed by reference: int64_t as integer(c_int64_t),
!     double as real(c_double), arrays as assumed-size X(*), indexed 1-based
!     as the equations are documented (X(1) is the first element);
!   - the request is one character, character(kind=c_char) of length 1; a
!     longer actual argument is fine, only its first character is read;
!   - arguments that the library never reads are type(*), optional: pass any
!     variable, or leave them out and name the arguments that follow
!     (call QW_HCR_UKINCEQN('R', r=r, x=x, f=f, ...)), which passes a null
!     address;
!   - logical flags (LREV, LREVR) are type(*) as well, so that a default
!     logical, a logical(c_bool) or an integer may be passed: the library
!     reads the lowest bit of the flag's first byte, and gfortran stores
!     .true. as 1 in every logical kind (the first byte is the lowest on
!     little-endian targets). A bind(C) dummy of default logical kind is not
!     interoperable, and gfortran rejects it under -std=f2018;
!   - host data (arguments 12 to 14 of the reactor block) is type(*): the
!     library never reads it and hands its address on to the unit services.
!
! Host services: a Fortran host implements them as bind(C) procedures with
! the names KSV_EUCINDEX, KSV_EUCDEF, KSV_EUCCONV, KSV_DLN, KSV_INT,
! KSV_CHAR and KSV_MODLINIT. Texts arrive as character(kind=c_char) arrays
! of the stated length, with no terminator; the lengths trail the argument
! list as integer(c_int64_t), value, except in KSV_CHAR, whose result length
! follows the result. KSV_DLN and KSV_INT are functions. The abstract
! interfaces below give each service's characteristics; pointing a procedure
! pointer of that interface at the host's implementation makes the compiler
! check it. The program must export the services from its dynamic symbol
! table (link with -rdynamic, CMake ENABLE_EXPORTS), because the library
! binds them by name when it is loaded.
!
! Threads: the four equation callbacks may run concurrently on separate
! arrays; calls to DEACTC and HCRLTEND must come from one thread at a time.
module hcrkin
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_int64_t, c_ptr
  implicit none
  private
  public :: qw_hcr_ukinceqn, qw_hcr_ukinreqn, qw_hcr_ukingeqn, qw_hcr_ukinrate
  public :: deactc, hcrltend
  public :: hcrkin_ukinceqn_fn, hcrkin_ukinreqn_fn, hcrkin_ukingeqn_fn, hcrkin_ukinrate_fn
  public :: hcrkin_user_model_fn
  public :: ksv_eucindex_fn, ksv_eucdef_fn, ksv_eucconv_fn, ksv_dln_fn, ksv_int_fn
  public :: ksv_char_fn, ksv_modlinit_fn

  ! One abstract interface per export, named like the function types of
  ! hcrkin/hcrkin.h. The exports are declared with them below; a host that
  ! loads the library at run time gives the same interfaces to the procedure
  ! pointers it makes from dlsym's addresses with c_f_procpointer.
  abstract interface
    ! Equality relation X(R(9)) = X(R(3)); one equation.
    !   'R' F(1) = X(R(9)) - X(R(3))       'I' X(R(9)) = X(R(3))
    !   'S' NZ = 2, IROW = (1, 1), JCOL = (R(9), R(3))
    !   'J' NZ = 2, JVAL = (1, -1)
    subroutine hcrkin_ukinceqn_fn(request, unused2, unused3, unused4, r, x, unused7, f, jval, &
                                  nz, irow, jcol) bind(C)
      import :: c_char, c_double, c_int64_t
      character(kind=c_char), intent(in) :: request
      type(*), intent(in), optional :: unused2, unused3, unused4
      integer(c_int64_t), intent(in) :: r(*)
      real(c_double), intent(inout) :: x(*)
      type(*), intent(in), optional :: unused7
      real(c_double), intent(inout) :: f(*)
      real(c_double), intent(inout) :: jval(*)
      integer(c_int64_t), intent(out) :: nz
      integer(c_int64_t), intent(inout) :: irow(*)
      integer(c_int64_t), intent(inout) :: jcol(*)
    end subroutine hcrkin_ukinceqn_fn

    ! Product relation X(R(11)) * X(R(12)) = X(R(3)); one equation.
    !   'R' F(1) = X(R(11)) * X(R(12)) - X(R(3))   'I' X(R(11)) = X(R(3)) / X(R(12))
    !   'S' NZ = 3, IROW = (1, 1, 1), JCOL = (R(11), R(12), R(3))
    !   'J' NZ = 3, JVAL = (X(R(12)), X(R(11)), -1)
    subroutine hcrkin_ukinreqn_fn(request, unused2, unused3, unused4, unused5, r, x, unused8, &
                                  f, jval, nz, irow, jcol) bind(C)
      import :: c_char, c_double, c_int64_t
      character(kind=c_char), intent(in) :: request
      type(*), intent(in), optional :: unused2, unused3, unused4, unused5
      integer(c_int64_t), intent(in) :: r(*)
      real(c_double), intent(inout) :: x(*)
      type(*), intent(in), optional :: unused8
      real(c_double), intent(inout) :: f(*)
      real(c_double), intent(inout) :: jval(*)
      integer(c_int64_t), intent(out) :: nz
      integer(c_int64_t), intent(inout) :: irow(*)
      integer(c_int64_t), intent(inout) :: jcol(*)
    end subroutine hcrkin_ukinreqn_fn

    ! Reactor block: 25 equations over the 97-component slate plus N - 97
    ! extra components (N >= 97). Reads R(2) (pressure), R(3) (first
    ! component flow), R(7) (first of the 25 block variables) and R(8) (first
    ! of the 34 + 2(N - 97) parameters). 'R' writes F(1..25), 'I' the 25
    ! block variables in X, 'S'/'J' list 453 + 4E entries, E = max(N - 97, 0).
    ! On every call it asks the unit services for "kg/cm2", passing HOST12 to
    ! HOST14 on unchanged.
    subroutine hcrkin_ukingeqn_fn(request, unused2, n, r, x, unused6, f, jval, nz, irow, &
                                  jcol, host12, host13, host14) bind(C)
      import :: c_char, c_double, c_int64_t
      character(kind=c_char), intent(in) :: request
      type(*), intent(in), optional :: unused2
      integer(c_int64_t), intent(in) :: n
      integer(c_int64_t), intent(in) :: r(*)
      real(c_double), intent(inout) :: x(*)
      type(*), intent(in), optional :: unused6
      real(c_double), intent(inout) :: f(*)
      real(c_double), intent(inout) :: jval(*)
      integer(c_int64_t), intent(out) :: nz
      integer(c_int64_t), intent(inout) :: irow(*)
      integer(c_int64_t), intent(inout) :: jcol(*)
      type(*), intent(inout) :: host12, host13, host14
    end subroutine hcrkin_ukingeqn_fn

    ! Rate of reaction IRXN (1 to 13), with a reverse term for reactions 1
    ! to 4 when LREV is true ('S'/'J': 7 entries instead of 5) and, for 'R',
    ! LREVR is true as well. ICOMP = (a1, a2), RPAR(2) = q, IPROD(1) = b.
    ! No row array: every entry belongs to the single equation. Reads R(3),
    ! R(5), R(6), R(7) and R(8); answers 'R', 'S' and 'J'.
    subroutine hcrkin_ukinrate_fn(request, unused2, unused3, unused4, irxn, lrev, lrevr, &
                                  unused8, icomp, rpar, unused11, iprod, unused13, r, x, f, &
                                  jval, nz, jcol) bind(C)
      import :: c_char, c_double, c_int64_t
      character(kind=c_char), intent(in) :: request
      type(*), intent(in), optional :: unused2, unused3, unused4
      integer(c_int64_t), intent(in) :: irxn
      type(*), intent(in) :: lrev, lrevr
      type(*), intent(in), optional :: unused8
      integer(c_int64_t), intent(in) :: icomp(*)
      real(c_double), intent(in) :: rpar(*)
      type(*), intent(in), optional :: unused11
      integer(c_int64_t), intent(in) :: iprod(*)
      type(*), intent(in), optional :: unused13
      integer(c_int64_t), intent(in) :: r(*)
      real(c_double), intent(in) :: x(*)
      real(c_double), intent(inout) :: f(*)
      real(c_double), intent(inout) :: jval(*)
      integer(c_int64_t), intent(out) :: nz
      integer(c_int64_t), intent(inout) :: jcol(*)
    end subroutine hcrkin_ukinrate_fn

    ! User model: catalyst deactivation (DEACTC, 45 inputs XM, 32 residuals
    ! FM) or light-ends distribution (HCRLTEND, 206 inputs, 98 residuals).
    ! IFLAG on entry: 1 initialise (register with the host), 2 evaluate
    ! (write FM), 5 name request; written -1 when an initialise request is
    ! refused (after the tenth in the life of the loaded library).
    subroutine hcrkin_user_model_fn(unused1, unused2, xm, fm, iflag) bind(C)
      import :: c_double, c_int64_t
      type(*), intent(in), optional :: unused1, unused2
      real(c_double), intent(in) :: xm(*)
      real(c_double), intent(inout) :: fm(*)
      integer(c_int64_t), intent(inout) :: iflag
    end subroutine hcrkin_user_model_fn
  end interface

  ! The six exports, by their names in the library.
  procedure(hcrkin_ukinceqn_fn), bind(C, name='QW_HCR_UKINCEQN') :: qw_hcr_ukinceqn
  procedure(hcrkin_ukinreqn_fn), bind(C, name='QW_HCR_UKINREQN') :: qw_hcr_ukinreqn
  procedure(hcrkin_ukingeqn_fn), bind(C, name='QW_HCR_UKINGEQN') :: qw_hcr_ukingeqn
  procedure(hcrkin_ukinrate_fn), bind(C, name='QW_HCR_UKINRATE') :: qw_hcr_ukinrate
  procedure(hcrkin_user_model_fn), bind(C, name='DEACTC') :: deactc
  procedure(hcrkin_user_model_fn), bind(C, name='HCRLTEND') :: hcrltend

  ! Host services, one abstract interface each (hcrkin/hcrkin_host.h).
  abstract interface
    ! Writes the index of the named unit (UNIT(1..UNIT_LEN), "kg/cm2").
    ! HOST14 is the address the host passed as argument 14 of the reactor
    ! block.
    subroutine ksv_eucindex_fn(unit, index, host14, unit_len) bind(C)
      import :: c_char, c_int64_t, c_ptr
      character(kind=c_char), intent(in) :: unit(*)
      integer(c_int64_t), intent(out) :: index
      type(c_ptr), value :: host14
      integer(c_int64_t), value :: unit_len
    end subroutine ksv_eucindex_fn

    ! Writes a second index for the same unit text; the library never reads
    ! the 16-character BUFFER.
    subroutine ksv_eucdef_fn(unit, buffer, index, host14, unit_len, buffer_len) bind(C)
      import :: c_char, c_int64_t, c_ptr
      character(kind=c_char), intent(in) :: unit(*)
      character(kind=c_char), intent(inout) :: buffer(*)
      integer(c_int64_t), intent(out) :: index
      type(c_ptr), value :: host14
      integer(c_int64_t), value :: unit_len, buffer_len
    end subroutine ksv_eucdef_fn

    ! Writes the conversion result for INDEX into FIRST; the library passes
    ! ZERO = 0 and ONE = 1 and never reads SECOND.
    subroutine ksv_eucconv_fn(index, zero, one, first, second, host12, host13, host14) bind(C)
      import :: c_double, c_int64_t, c_ptr
      integer(c_int64_t), intent(in) :: index, zero, one
      real(c_double), intent(out) :: first
      real(c_double), intent(inout) :: second
      type(c_ptr), value :: host12, host13, host14
    end subroutine ksv_eucconv_fn

    ! The natural logarithm of VALUE, an entry of the solver's X; VALUE must
    ! be left as it is.
    function ksv_dln_fn(value) bind(C) result(ln)
      import :: c_double
      real(c_double), intent(in) :: value
      real(c_double) :: ln
    end function ksv_dln_fn

    ! The integer setting named by KEY(1..KEY_LEN) ("SPAR").
    function ksv_int_fn(key, key_len) bind(C) result(setting)
      import :: c_char, c_int64_t
      character(kind=c_char), intent(in) :: key(*)
      integer(c_int64_t), value :: key_len
      integer(c_int64_t) :: setting
    end function ksv_int_fn

    ! Fills all RESULT_LEN (80) characters of RESULT with the text setting
    ! named by KEY(1..KEY_LEN) ("MDIR", "MDL").
    subroutine ksv_char_fn(result, result_len, key, key_len) bind(C)
      import :: c_char, c_int64_t
      character(kind=c_char), intent(out) :: result(*)
      integer(c_int64_t), value :: result_len
      character(kind=c_char), intent(in) :: key(*)
      integer(c_int64_t), value :: key_len
    end subroutine ksv_char_fn

    ! Registration service of the user models. The words and NAME(1..7) are
    ! the calling model's registration record, at fixed addresses for the
    ! life of the library; IFLAG may be rewritten, and the model reads it
    ! again after the call.
    subroutine ksv_modlinit_fn(word1, name, word3, word4, word5, iflag, name_len) bind(C)
      import :: c_char, c_int64_t
      integer(c_int64_t), intent(inout) :: word1
      character(kind=c_char), intent(inout) :: name(*)
      integer(c_int64_t), intent(inout) :: word3, word4, word5
      integer(c_int64_t), intent(inout) :: iflag
      integer(c_int64_t), value :: name_len
    end subroutine ksv_modlinit_fn
  end interface
end module hcrkin
