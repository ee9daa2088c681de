! A simulator host written in Fortran: it links the plug-in, provides the
! seven host services (module host_services) and calls every export through
! the interface module hcrkin with Fortran arrays, integers and logicals,
! checking the answers against the equations worked out here again.
program fortran_host
  use, intrinsic :: iso_c_binding, only: c_bool, c_double, c_int64_t, c_loc, c_null_char
  use hcrkin
  use host_services
  use checks
  implicit none

  real(c_double), parameter :: SENTINEL = -777.0_c_double

  call service_interfaces()
  call relations()
  call reactor_block(97_c_int64_t)
  call reactor_block(99_c_int64_t)
  call rate_equation()
  call deactivation_model()
  call light_ends_model()
  call finish()

contains

  ! The compiler checks each service against its interface in hcrkin: a
  ! procedure pointer of that interface accepts only a procedure with the
  ! same characteristics.
  subroutine service_interfaces()
    procedure(ksv_eucindex_fn), pointer :: eucindex
    procedure(ksv_eucdef_fn), pointer :: eucdef
    procedure(ksv_eucconv_fn), pointer :: eucconv
    procedure(ksv_dln_fn), pointer :: dln
    procedure(ksv_int_fn), pointer :: int_query
    procedure(ksv_char_fn), pointer :: char_query
    procedure(ksv_modlinit_fn), pointer :: modlinit
    eucindex => ksv_eucindex
    eucdef => ksv_eucdef
    eucconv => ksv_eucconv
    dln => ksv_dln
    int_query => ksv_int
    char_query => ksv_char
    modlinit => ksv_modlinit
    call check(associated(eucindex) .and. associated(eucdef) .and. associated(eucconv) .and. &
               associated(dln) .and. associated(int_query) .and. associated(char_query) .and. &
               associated(modlinit), 'host services have the interfaces of module hcrkin')
  end subroutine service_interfaces

  ! ------------------------------------------------------------------------
  ! The two relations: the not-read arguments once left out (keywords for
  ! the rest), once filled with placeholders.

  subroutine relations()
    integer(c_int64_t) :: r(12), nz, irow(3), jcol(3)
    real(c_double) :: x(3), f(1), jval(3)

    ! Equality X(R(9)) = X(R(3)), R(3) = 2, R(9) = 1.
    r = 0
    r(3) = 2
    r(9) = 1
    x = [5.0_c_double, 3.0_c_double, 0.0_c_double]
    call qw_hcr_ukinceqn('R', r=r, x=x, f=f, jval=jval, nz=nz, irow=irow, jcol=jcol)
    call check(f(1) == 2 .and. nz == 0, "UKINCEQN 'R': F(1) = X(R(9)) - X(R(3)), NZ = 0")
    call qw_hcr_ukinceqn('S', r=r, x=x, f=f, jval=jval, nz=nz, irow=irow, jcol=jcol)
    call check(nz == 2 .and. all(irow(1:2) == 1) .and. all(jcol(1:2) == [1, 2]), &
               "UKINCEQN 'S': (1, R(9)), (1, R(3))")
    call qw_hcr_ukinceqn('J', r=r, x=x, f=f, jval=jval, nz=nz, irow=irow, jcol=jcol)
    call check(nz == 2 .and. all(jval(1:2) == [1, -1]), "UKINCEQN 'J': 1, -1")
    call qw_hcr_ukinceqn('I', r=r, x=x, f=f, jval=jval, nz=nz, irow=irow, jcol=jcol)
    call check(all(x(1:2) == 3) .and. nz == 0, "UKINCEQN 'I': X(R(9)) = X(R(3))")

    ! Product X(R(11)) * X(R(12)) = X(R(3)), R(3) = 3, R(11) = 1, R(12) = 2.
    r = 0
    r(3) = 3
    r(11) = 1
    r(12) = 2
    x = [0.0_c_double, 4.0_c_double, 10.0_c_double]
    call qw_hcr_ukinreqn('I', 0, 0, 0, 0, r, x, 0, f, jval, nz, irow, jcol)
    call check(x(1) == 2.5 .and. nz == 0, "UKINREQN 'I': X(R(11)) = X(R(3)) / X(R(12))")
    call qw_hcr_ukinreqn('R', 0, 0, 0, 0, r, x, 0, f, jval, nz, irow, jcol)
    call check(f(1) == 0 .and. nz == 0, "UKINREQN 'R': zero at the initial value")
    call qw_hcr_ukinreqn('S', 0, 0, 0, 0, r, x, 0, f, jval, nz, irow, jcol)
    call check(nz == 3 .and. all(irow == 1) .and. all(jcol == [1, 2, 3]), &
               "UKINREQN 'S': R(11), R(12), R(3)")
    call qw_hcr_ukinreqn('J', 0, 0, 0, 0, r, x, 0, f, jval, nz, irow, jcol)
    call check(nz == 3 .and. all(jval == [4.0_c_double, 2.5_c_double, -1.0_c_double]), &
               "UKINREQN 'J': X(R(12)), X(R(11)), -1")
  end subroutine relations

  ! ------------------------------------------------------------------------
  ! The reactor block with N components: X holds the pressure, the N flows,
  ! the 25 block variables and the 34 + 2E parameters, in this order.

  subroutine reactor_point(n, r, x)
    integer(c_int64_t), intent(in) :: n, r(8)
    real(c_double), intent(out) :: x(:)
    integer(c_int64_t) :: j, y
    x(r(2)) = 120                                  ! bar
    do j = 1, n
      x(r(3) + j - 1) = 0.2_c_double + 0.01_c_double*real(j, c_double)
    end do
    x(r(3) + 3) = 50                               ! hydrogen, C(4)
    x(r(7):r(7) + 24) = SENTINEL                   ! 'I' must not read these
    do j = 1, 12
      x(r(8) + j - 1) = 0.02_c_double*real(j, c_double)
    end do
    x(r(8) + 12:r(8) + 23) = 1
    do j = 25, 34
      x(r(8) + j - 1) = 0.8_c_double + 0.02_c_double*real(j - 25, c_double)
    end do
    do y = 0, n - 98
      x(r(8) + 34 + 2*y) = 0.3_c_double + 0.01_c_double*real(y, c_double)
      x(r(8) + 35 + 2*y) = 0.15_c_double
    end do
  end subroutine reactor_point

  ! Size of the terms of residual k, for "zero within rounding".
  real(c_double) function residual_scale(k, v, pressure) result(terms)
    integer, intent(in) :: k
    real(c_double), intent(in) :: v(25), pressure
    select case (k)
    case (1:4)
      terms = 4
    case (21:24)
      terms = 1 + abs(v(k)*v(19))
    case (25)
      terms = 1 + abs(v(25)*pressure)
    case default
      terms = 1 + abs(v(k))
    end select
  end function residual_scale

  subroutine reactor_block(n)
    integer(c_int64_t), intent(in) :: n
    integer(c_int64_t), parameter :: NV = 25
    integer(c_int64_t) :: e, nx, nzmax, nz, nzj, r(8)
    integer(c_int64_t), target :: host12 = 12, host13 = 13, host14 = 14
    real(c_double), allocatable :: x(:), f(:), jval(:)
    integer(c_int64_t), allocatable :: irow(:), jcol(:)
    real(c_double) :: worst
    character(len=24) :: tag
    logical :: services_ok
    integer :: k

    e = max(n - 97, 0_c_int64_t)
    nx = 1 + n + NV + 34 + 2*e
    nzmax = 453 + 4*e
    allocate (x(nx), f(NV), jval(nzmax), irow(nzmax), jcol(nzmax))
    r = 0
    r(2) = 1
    r(3) = 2
    r(7) = r(3) + n
    r(8) = r(7) + NV
    call reactor_point(n, r, x)
    call expect_host_data(c_loc(host12), c_loc(host13), c_loc(host14))
    write (tag, '(a, i0, a)') 'UKINGEQN N = ', n, ':'

    call clear_record()
    call qw_hcr_ukingeqn('I', 0, n, r, x, 0, f, jval, nz, irow, jcol, host12, host13, host14)
    call check(nz == 0 .and. all_finite(x(r(7):r(7) + NV - 1)), &
               trim(tag)//" 'I' writes 25 finite block variables, NZ = 0")
    services_ok = calls%events == 4 .and. calls%unit_arguments_ok .and. calls%host_data_ok
    if (services_ok) services_ok = all(calls%event(1:4) == [character(len=16) :: &
                                       'EUCINDEX', 'EUCDEF', 'EUCCONV', 'EUCCONV'])
    call check(services_ok, trim(tag)//' unit services for "kg/cm2", host data passed on')

    f = SENTINEL
    call qw_hcr_ukingeqn('R', 0, n, r, x, 0, f, jval, nz, irow, jcol, host12, host13, host14)
    worst = 0
    do k = 1, int(NV)
      worst = max(worst, abs(f(k))/residual_scale(k, x(r(7):r(7) + NV - 1), x(r(2))))
    end do
    call check(nz == 0 .and. worst <= 1e-12_c_double, &
               trim(tag)//" 'R' at the 'I' values: 25 residuals zero within rounding")

    irow = 0
    jcol = 0
    call qw_hcr_ukingeqn('S', 0, n, r, x, 0, f, jval, nz, irow, jcol, host12, host13, host14)
    call check(nz == nzmax, trim(tag)//" 'S' lists 453 + 4E entries")
    call check(all(irow(1:nz) >= 1 .and. irow(1:nz) <= NV) .and. &
               all(jcol(1:nz) >= 1 .and. jcol(1:nz) <= nx), &
               trim(tag)//" 'S' rows in 1..25, columns inside X")
    call qw_hcr_ukingeqn('J', 0, n, r, x, 0, f, jval, nzj, irow, jcol, host12, host13, host14)
    call check(nzj == nzmax .and. all_finite(jval(1:nzj)), &
               trim(tag)//" 'J' gives as many finite values as 'S'")
    worst = jacobian_error(n, r, x, irow(1:nz), jcol(1:nz), jval(1:nz), host12, host13, host14)
    call check(worst <= 1e-6_c_double, trim(tag)//" 'J' matches central differences of 'R'")
  end subroutine reactor_block

  ! Largest difference between the 'S'/'J' Jacobian (entries at the same
  ! position summed) and central differences of 'R', relative to the
  ! largest entry of its row.
  real(c_double) function jacobian_error(n, r, x, irow, jcol, jval, host12, host13, host14) &
    result(worst)
    integer(c_int64_t), intent(in) :: n, r(8), irow(:), jcol(:)
    real(c_double), intent(in) :: x(:), jval(:)
    integer(c_int64_t), intent(inout) :: host12, host13, host14
    real(c_double) :: dense(25, size(x)), fp(25), fm(25), xs(size(x)), jv(1), h, fd
    integer(c_int64_t) :: nz, ir(1), jc(1)
    integer :: m, c, k

    dense = 0
    do m = 1, size(jval)
      dense(irow(m), jcol(m)) = dense(irow(m), jcol(m)) + jval(m)
    end do
    worst = 0
    do c = 1, size(x)
      xs = x
      xs(c) = x(c) + 1e-6_c_double*max(1.0_c_double, abs(x(c)))
      call qw_hcr_ukingeqn('R', 0, n, r, xs, 0, fp, jv, nz, ir, jc, host12, host13, host14)
      h = xs(c)
      xs(c) = x(c) - 1e-6_c_double*max(1.0_c_double, abs(x(c)))
      call qw_hcr_ukingeqn('R', 0, n, r, xs, 0, fm, jv, nz, ir, jc, host12, host13, host14)
      h = h - xs(c)
      do k = 1, 25
        fd = (fp(k) - fm(k))/h
        worst = max(worst, abs(fd - dense(k, c))/max(1.0_c_double, maxval(abs(dense(k, :)))))
      end do
    end do
  end function jacobian_error

  ! ------------------------------------------------------------------------
  ! The rate equation. X: C(1..10) at 1..10, A at 11, K at 12, the group
  ! factors at 13..16, the exponents at R(8) + 12 .. R(8) + 23 = 29..40.

  subroutine rate_equation()
    integer(c_int64_t), parameter :: A1C = 3, A2C = 6, BC = 8
    integer(c_int64_t) :: r(8), icomp(2), iprod(1), nz, jcol(7), i
    real(c_double) :: x(40), rpar(2), f(1), jval(7), kf, a, c1, c2, cb, keq, p, q, d, rev
    logical :: lrev, lrevr
    logical(c_bool) :: lrev_c, lrevr_c

    r = 0
    r(3) = 1
    r(5) = 11
    r(6) = 12
    r(7) = 13
    r(8) = 17
    do i = 1, 10
      x(i) = 0.5_c_double + 0.1_c_double*real(i, c_double)
    end do
    x(11) = 1.7_c_double
    x(12) = 3.5_c_double
    x(13:16) = [0.9_c_double, 1.1_c_double, 1.3_c_double, 1.5_c_double]
    x(17:28) = SENTINEL
    do i = 0, 11
      x(29 + i) = 0.55_c_double + 0.05_c_double*real(i, c_double)
    end do
    icomp = [A1C, A2C]
    iprod = [BC]
    rpar = [SENTINEL, 1.25_c_double]
    a = x(11)
    keq = x(12)
    c1 = x(A1C)
    c2 = x(A2C)
    cb = x(BC)
    q = rpar(2)

    ! Reaction 5 (rate group 2): forward form, k = X(R(7) + 1), p = X(R(8) + 16).
    lrev = .false.
    lrevr = .false.
    kf = x(14)
    p = x(33)
    call qw_hcr_ukinrate('S', 0, 0, 0, 5_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(nz == 5 .and. all(jcol(1:5) == [14, 11, 33, 3, 6]), &
               "UKINRATE L = 5 'S': forward form, 5 entries")
    call qw_hcr_ukinrate('R', 0, 0, 0, 5_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(nz == 0 .and. near(f(1), kf*a*c1*c2**p, 1e-14_c_double), &
               "UKINRATE L = 5 'R': k A C(a1) C(a2)^p")
    call clear_record()
    call qw_hcr_ukinrate('J', 0, 0, 0, 5_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(nz == 5 .and. all(near(jval(1:5), &
                                      [a*c1*c2**p, kf*c1*c2**p, kf*a*c1*c2**p*log(c2), &
                                       kf*a*c2**p, kf*a*c1*p*c2**(p - 1)], 1e-14_c_double)), &
               "UKINRATE L = 5 'J': the 5 derivatives")
    call check(calls%dln == 1 .and. calls%last_dln_value == c2, &
               "UKINRATE L = 5 'J': one KSV_DLN call, on C(a2)")

    ! Reaction 2 (rate group 1): k = X(R(7)), p = X(R(8) + 13).
    kf = x(13)
    p = x(30)
    d = c1*c2**p - cb/(keq*c2**(q - p))
    rev = c1*(kf*a)*c2**p - (kf*a/keq)*(cb/c2**(q - p))
    lrev = .false.
    lrevr = .true.
    call qw_hcr_ukinrate('S', 0, 0, 0, 2_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(nz == 5 .and. all(jcol(1:5) == [13, 11, 30, 3, 6]), &
               "UKINRATE L = 2, LREV false: forward form, 5 entries")
    lrev = .true.
    call qw_hcr_ukinrate('S', 0, 0, 0, 2_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(nz == 7 .and. all(jcol == [13, 11, 30, 3, 6, 8, 12]), &
               "UKINRATE L = 2, LREV true: reversible form, 7 entries")
    call qw_hcr_ukinrate('R', 0, 0, 0, 2_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(near(f(1), rev, 1e-14_c_double), &
               "UKINRATE L = 2, LREV and LREVR true: reversible rate")
    call clear_record()
    call qw_hcr_ukinrate('J', 0, 0, 0, 2_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(nz == 7 .and. all(near(jval, &
                                      [a*d, kf*d, kf*a*d*log(c2), kf*a*c2**p, &
                                       kf*a*(c1*p*c2**(p - 1) + (q - p)*cb/(keq*c2**(q - p)*c2)), &
                                       -kf*a/(keq*c2**(q - p)), kf*a*cb/(keq**2*c2**(q - p))], &
                                      1e-14_c_double)), &
               "UKINRATE L = 2 'J': the 7 derivatives of the reversible form")
    call check(calls%dln == 1 .and. calls%last_dln_value == c2, &
               "UKINRATE L = 2 'J': one KSV_DLN call, on C(a2)")
    lrevr = .false.
    call qw_hcr_ukinrate('R', 0, 0, 0, 2_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(near(f(1), kf*a*c1*c2**p, 1e-14_c_double), &
               "UKINRATE L = 2, LREV true, LREVR false: forward rate")
    call qw_hcr_ukinrate('S', 0, 0, 0, 2_c_int64_t, lrev, lrevr, 0, icomp, rpar, 0, iprod, 0, &
                         r, x, f, jval, nz, jcol)
    call check(nz == 7, "UKINRATE L = 2, LREV true, LREVR false: still 7 entries")

    ! The same flags as logical(c_bool), the not-read arguments left out.
    lrev_c = .true.
    lrevr_c = .true.
    f = SENTINEL
    call qw_hcr_ukinrate('R', irxn=2_c_int64_t, lrev=lrev_c, lrevr=lrevr_c, icomp=icomp, &
                         rpar=rpar, iprod=iprod, r=r, x=x, f=f, jval=jval, nz=nz, jcol=jcol)
    call check(f(1) == rev, "UKINRATE with logical(c_bool) flags: the same reversible rate")
  end subroutine rate_equation

  ! ------------------------------------------------------------------------
  ! User models: the registration handshake, then the evaluations.

  ! An initialise request: "MDIR", the initial registration call (NINIT,
  ! MDLNAM), the per-call registration call; FM untouched.
  subroutine initialise(model, label, ninit, name)
    procedure(hcrkin_user_model_fn) :: model
    character(len=*), intent(in) :: label, name
    integer(c_int64_t), intent(in) :: ninit
    real(c_double) :: xm(206), fm(98)
    integer(c_int64_t) :: iflag
    logical :: ok
    xm = 0
    fm = SENTINEL
    iflag = 1
    call clear_record()
    call model(xm=xm, fm=fm, iflag=iflag)
    ok = calls%events == 3
    if (ok) ok = all(calls%event(1:3) == [character(len=16) :: 'CHAR MDIR', 'MODLINIT', &
                                          'MODLINIT'])
    call check(ok .and. calls%char_lengths(1) == 80, &
               label//' initialise: "MDIR" query, then two registration calls')
    call check(calls%word1(1) == ninit .and. calls%name(1) == name .and. &
               calls%iflag(1) == 1 .and. all(calls%name_length(1:2) == 7), &
               label//' initial registration call: NINIT and MDLNAM, name length 7')
    call check(calls%word1(2) == 0 .and. calls%iflag(2) == 1, &
               label//' per-call registration call follows with IFLAG = 1')
    call check(iflag == 1 .and. all(fm == SENTINEL), label//' initialise leaves IFLAG and FM')
  end subroutine initialise

  ! An evaluate request: one registration call, the "SPAR" query, FM written.
  subroutine evaluate(model, label, setting, xm, fm)
    procedure(hcrkin_user_model_fn) :: model
    character(len=*), intent(in) :: label
    integer(c_int64_t), intent(in) :: setting
    real(c_double), intent(in) :: xm(:)
    real(c_double), intent(out) :: fm(:)
    integer(c_int64_t) :: iflag
    character(len=8) :: tag
    logical :: ok
    write (tag, '(a, i0)') 'SPAR ', setting
    spar_setting = setting
    fm = SENTINEL
    iflag = 2
    call clear_record()
    call model(0, 0, xm, fm, iflag)
    ok = calls%events == 2 .and. iflag == 2
    if (ok) ok = all(calls%event(1:2) == [character(len=16) :: 'MODLINIT', 'INT SPAR'])
    call check(ok .and. calls%iflag(1) == 2, &
               label//' evaluate ('//trim(tag)//'): registration call, then "SPAR" query')
    call check(all_finite(fm), label//' evaluate ('//trim(tag)//'): every residual written')
  end subroutine evaluate

  ! A name request: the registration call, then "MDL"; FM untouched.
  subroutine name_request(model, label)
    procedure(hcrkin_user_model_fn) :: model
    character(len=*), intent(in) :: label
    real(c_double) :: xm(206), fm(98)
    integer(c_int64_t) :: iflag
    logical :: ok
    xm = 0
    fm = SENTINEL
    iflag = 5
    call clear_record()
    call model(xm=xm, fm=fm, iflag=iflag)
    ok = calls%events == 2 .and. iflag == 5 .and. all(fm == SENTINEL)
    if (ok) ok = all(calls%event(1:2) == [character(len=16) :: 'MODLINIT', 'CHAR MDL'])
    call check(ok, label//' name request: registration call, then "MDL" query')
  end subroutine name_request

  ! The whole handshake around the model's own evaluation checks: before any
  ! name request MDLNAM holds zero bytes; afterwards the next initialise
  ! request registers the first 7 characters of the "MDL" answer.
  subroutine handshake_first(model, label)
    procedure(hcrkin_user_model_fn) :: model
    character(len=*), intent(in) :: label
    call initialise(model, label, 1_c_int64_t, repeat(c_null_char, 7))
  end subroutine handshake_first

  subroutine handshake_last(model, label)
    procedure(hcrkin_user_model_fn) :: model
    character(len=*), intent(in) :: label
    call name_request(model, label)
    call initialise(model, label, 2_c_int64_t, MDL_TEXT(1:7))
  end subroutine handshake_last

  subroutine deactivation_model()
    real(c_double), parameter :: KP = 1.0197160008829087e-05_c_double
    real(c_double), parameter :: RC = 0.5032712632108707_c_double
    real(c_double) :: xm(45), fm(32), ref(32), qf, pk, rr, d, ts, tn, sn, te, tm, en, gn
    integer :: n, j

    call handshake_first(deactc, 'DEACTC')

    ! Model form: a run from t = 10 to 100 at about 650 K and 150 bar.
    xm(1:19) = [1.2_c_double, 650.0_c_double, 3.0_c_double, 0.5_c_double, 600.0_c_double, &
                660.0_c_double, 10.0_c_double, 2.0_c_double, 1.5e7_c_double, 3.0_c_double, &
                2.0_c_double, 600.0_c_double, 0.01_c_double, 20000.0_c_double, 0.5_c_double, &
                0.001_c_double, 5.0_c_double, 100.0_c_double, 0.3_c_double]
    do n = 1, 6
      j = 4*(n - 1)
      xm(20 + j) = 650 + 2*n
      xm(21 + j) = 10 + 15*(n - 1)
      xm(22 + j) = 0.1_c_double
      xm(23 + j) = xm(20 + j) + 1.5_c_double
    end do
    xm(44:45) = [665.0_c_double, 100.0_c_double]
    call evaluate(deactc, 'DEACTC', 0_c_int64_t, xm, fm)

    qf = xm(10) + xm(11)
    pk = KP*xm(9)
    rr = qf/pk
    d = (xm(18) - xm(21))/6
    ref(1) = xm(4) - xm(16)*(xm(7)*qf/pk)**1.7_c_double
    ref(2) = xm(3) - log(xm(15)*xm(7)*qf) - 1.7_c_double*(log(xm(2)) - log(pk))
    ref(3) = xm(2) - xm(5) - xm(17) - xm(4)*exp(RC*xm(14)*(1/xm(12) - 1/xm(2))) - xm(3)
    ref(4) = xm(6) - xm(44)
    ref(5) = 2.20462_c_double*(xm(18) - xm(21))*xm(8) - 587.45537990821_c_double*xm(19)*xm(13)
    ref(6) = xm(20) - xm(2)
    ref(7) = xm(21) - xm(7)
    do n = 1, 6
      j = 4*(n - 1)
      ts = xm(20 + j)
      tn = xm(21 + j)
      sn = xm(22 + j)
      te = xm(23 + j)
      tm = (ts + te)*0.5_c_double
      en = exp(RC*xm(14)*(1/xm(12) - 1/tm))
      gn = (1.7_c_double*rr*xm(16)*en*(rr*tn)**0.7_c_double + 1/tn)/ &
           (1 - 1.7_c_double/tm - RC*xm(14)*xm(16)*en*(rr*tn)**1.7_c_double/tm**2)
      ref(8 + j) = sn - gn
      ref(9 + j) = te - (ts + sn*d)
      ref(10 + j) = xm(25 + j) - (tn + d)
      ref(11 + j) = xm(24 + j) - te
    end do
    ref(32) = 2.20462_c_double*xm(21)*xm(8) - 587.45537990821_c_double*xm(1)*xm(13)
    call check(all(near(fm, ref, 1e-10_c_double)), &
               'DEACTC model form: start relation, run totals and six steps')

    ! Structural form: the constants alone at zero inputs.
    xm = 0
    call evaluate(deactc, 'DEACTC', 1_c_int64_t, xm, fm)
    ref = 0
    ref(1:2) = 1.7_c_double + KP
    ref(3) = 2.5032712632108707_c_double
    ref(5) = 86409.57600925719_c_double
    do n = 1, 6
      j = 4*(n - 1)
      ref(8 + j) = 8.7_c_double + 3*KP
      ref(9 + j) = 6
      ref(10 + j) = 6
    end do
    ref(32) = 2.20462_c_double
    call check(all(near(fm, ref, 1e-15_c_double)), 'DEACTC structural form at zero inputs')
    xm = 1
    call evaluate(deactc, 'DEACTC', 1_c_int64_t, xm, fm)
    call check(near(fm(8), 8.7_c_double + 3*KP + 28, 1e-15_c_double) .and. fm(10) == 10, &
               'DEACTC structural form at unit inputs: multiplicities of step 1')

    call handshake_last(deactc, 'DEACTC')
  end subroutine deactivation_model

  subroutine light_ends_model()
    real(c_double) :: xm(206), fm(98), fm1(98)

    call handshake_first(hcrltend, 'HCRLTEND')

    ! A(1) = 8, the others 1: W = (4, 0.5, 0.5, 0.5); every slot 1, every
    ! output 0, so FM(k) = -FRAC(k). Inputs that are never read hold junk.
    xm = 1
    xm(1) = 8
    xm(5:10) = SENTINEL
    xm(20:23) = SENTINEL
    xm(109:206) = 0
    call evaluate(hcrltend, 'HCRLTEND', 0_c_int64_t, xm, fm)
    call check(all(near(fm(1:5), -[4.0_c_double, 0.5_c_double, 0.5_c_double, 0.5_c_double, &
                                   1.0_c_double]/6.5_c_double, 1e-15_c_double)), &
               'HCRLTEND first group: fractions 4/6.5, 0.5/6.5 (3x), 1/6.5')
    call check(near(fm(49), -0.4_c_double, 1e-15_c_double) .and. all(fm(10:13) == fm(6:9)), &
               'HCRLTEND FRAC(49) = 1/2.5; FRAC(10..13) repeat FRAC(6..9)')
    call check(near(sum(fm(74:78)), -1.0_c_double, 1e-15_c_double) .and. &
               all(fm(79:93) == [fm(74:78), fm(74:78), fm(74:78)]), &
               'HCRLTEND group 74..78 sums to 1 and repeats three times')
    call evaluate(hcrltend, 'HCRLTEND', 1_c_int64_t, xm, fm1)
    call check(all(fm1 == fm), 'HCRLTEND: "SPAR" 1 changes nothing')

    call handshake_last(hcrltend, 'HCRLTEND')
  end subroutine light_ends_model

end program fortran_host
