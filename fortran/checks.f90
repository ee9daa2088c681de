! PASS/FAIL reporting of the Fortran host: one line per check, a summary,
! and a non-zero exit status when any check failed.
module checks
  use, intrinsic :: iso_c_binding, only: c_double
  use, intrinsic :: ieee_arithmetic, only: ieee_is_finite
  implicit none
  private
  public :: check, near, all_finite, finish

  integer :: passed = 0, failed = 0

contains

  subroutine check(ok, what)
    logical, intent(in) :: ok
    character(len=*), intent(in) :: what
    if (ok) then
      passed = passed + 1
      write (*, '(a, a)') 'PASS ', what
    else
      failed = failed + 1
      write (*, '(a, a)') 'FAIL ', what
    end if
  end subroutine check

  ! |a - b| within tol relative to max(1, |b|).
  elemental logical function near(a, b, tol)
    real(c_double), intent(in) :: a, b, tol
    near = abs(a - b) <= tol*max(1.0_c_double, abs(b))
  end function near

  pure logical function all_finite(v)
    real(c_double), intent(in) :: v(:)
    all_finite = all(ieee_is_finite(v))
  end function all_finite

  subroutine finish()
    write (*, '(a, i0, a, i0, a)') 'fortran host: ', passed, ' passed, ', failed, ' failed'
    if (failed /= 0) stop 1
  end subroutine finish

end module checks
