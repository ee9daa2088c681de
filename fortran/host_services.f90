! The seven host services, written in Fortran as a simulator written in
! Fortran would provide them, with a record of every call for the checks.
!
! Units: the host's pressure unit is the bar; "kg/cm2" has unit index
! KGCM2_INDEX and definition index KGCM2_DEF_INDEX, and the conversion
! results A1 = 0.980665 (bar per kg/cm2) and A2 = 1 make the library's ratio
! U = 1 / (A2 / A1) the number of bar in one kg/cm2.
! Settings: "SPAR" answers SPAR_SETTING; "MDIR" and "MDL" answer MDIR_TEXT
! and MDL_TEXT, blank-padded to the result length.
! Registration: KSV_MODLINIT records its arguments and leaves them untouched.
module host_services
  use, intrinsic :: iso_c_binding, only: c_associated, c_char, c_double, c_int64_t, c_null_ptr, &
                                         c_ptr
  implicit none
  private
  public :: ksv_eucindex, ksv_eucdef, ksv_eucconv, ksv_dln, ksv_int, ksv_char, ksv_modlinit
  public :: clear_record, expect_host_data, text_of

  integer(c_int64_t), parameter, public :: KGCM2_INDEX = 11, KGCM2_DEF_INDEX = 12
  real(c_double), parameter, public :: A1 = 0.980665_c_double, A2 = 1.0_c_double
  character(len=*), parameter, public :: MDIR_TEXT = '/srv/hcr/models'
  character(len=*), parameter, public :: MDL_TEXT = 'FTNHCRMODEL'
  integer(c_int64_t), public :: spar_setting = 0

  integer, parameter, public :: MAX_CALLS = 16

  ! The call record, cleared by clear_record.
  type, public :: service_record
    integer :: eucindex = 0, eucdef = 0, eucconv = 0, dln = 0
    integer :: int_query = 0, char_query = 0, modlinit = 0
    ! The first MAX_CALLS calls of any service in order, as 'EUCINDEX',
    ! 'MODLINIT', 'CHAR MDIR', 'INT SPAR', ...
    integer :: events = 0
    character(len=16) :: event(MAX_CALLS) = ''
    ! Unit services: every unit text "kg/cm2" of length 6, buffer length 16,
    ! indices as handed out, the constants 0 and 1, and host data at the
    ! addresses the host passed to the reactor block.
    logical :: unit_arguments_ok = .true.
    logical :: host_data_ok = .true.
    real(c_double) :: last_dln_value = 0
    character(len=8) :: int_keys(MAX_CALLS) = ''
    character(len=8) :: char_keys(MAX_CALLS) = ''
    integer(c_int64_t) :: char_lengths(MAX_CALLS) = 0
    ! KSV_MODLINIT, per call: word 1, the 7-character name, IFLAG on entry,
    ! the name length.
    integer(c_int64_t) :: word1(MAX_CALLS) = -99
    character(len=7) :: name(MAX_CALLS) = ''
    integer(c_int64_t) :: iflag(MAX_CALLS) = -99
    integer(c_int64_t) :: name_length(MAX_CALLS) = -99
  end type service_record

  type(service_record), public :: calls

  type(c_ptr) :: expected_host12 = c_null_ptr, expected_host13 = c_null_ptr
  type(c_ptr) :: expected_host14 = c_null_ptr

contains

  subroutine clear_record()
    calls = service_record()
  end subroutine clear_record

  ! The addresses that the host passes as arguments 12 to 14 of the reactor
  ! block, which must reach the unit services unchanged.
  subroutine expect_host_data(host12, host13, host14)
    type(c_ptr), intent(in) :: host12, host13, host14
    expected_host12 = host12
    expected_host13 = host13
    expected_host14 = host14
  end subroutine expect_host_data

  ! TEXT(1..LENGTH) as a Fortran string.
  function text_of(text, length) result(s)
    character(kind=c_char), intent(in) :: text(*)
    integer(c_int64_t), intent(in) :: length
    character(len=:), allocatable :: s
    integer(c_int64_t) :: i
    allocate (character(len=length) :: s)
    do i = 1, length
      s(i:i) = text(i)
    end do
  end function text_of

  ! Fills RESULT(1..LENGTH) with VALUE, cut or blank-padded.
  subroutine fill_text(result, length, value)
    character(kind=c_char), intent(out) :: result(*)
    integer(c_int64_t), intent(in) :: length
    character(len=*), intent(in) :: value
    integer(c_int64_t) :: i
    do i = 1, length
      if (i <= len(value)) then
        result(i) = value(i:i)
      else
        result(i) = ' '
      end if
    end do
  end subroutine fill_text

  subroutine note_event(name)
    character(len=*), intent(in) :: name
    calls%events = calls%events + 1
    if (calls%events <= MAX_CALLS) calls%event(calls%events) = name
  end subroutine note_event

  subroutine note_unit_text(unit, unit_len, host14)
    character(kind=c_char), intent(in) :: unit(*)
    integer(c_int64_t), intent(in) :: unit_len
    type(c_ptr), intent(in) :: host14
    if (unit_len /= 6) then
      calls%unit_arguments_ok = .false.
    else if (text_of(unit, unit_len) /= 'kg/cm2') then
      calls%unit_arguments_ok = .false.
    end if
    if (.not. c_associated(host14, expected_host14)) calls%host_data_ok = .false.
  end subroutine note_unit_text

  subroutine ksv_eucindex(unit, index, host14, unit_len) bind(C, name='KSV_EUCINDEX')
    character(kind=c_char), intent(in) :: unit(*)
    integer(c_int64_t), intent(out) :: index
    type(c_ptr), value :: host14
    integer(c_int64_t), value :: unit_len
    calls%eucindex = calls%eucindex + 1
    call note_event('EUCINDEX')
    call note_unit_text(unit, unit_len, host14)
    index = KGCM2_INDEX
  end subroutine ksv_eucindex

  subroutine ksv_eucdef(unit, buffer, index, host14, unit_len, buffer_len) &
    bind(C, name='KSV_EUCDEF')
    character(kind=c_char), intent(in) :: unit(*)
    character(kind=c_char), intent(inout) :: buffer(*)
    integer(c_int64_t), intent(out) :: index
    type(c_ptr), value :: host14
    integer(c_int64_t), value :: unit_len, buffer_len
    calls%eucdef = calls%eucdef + 1
    call note_event('EUCDEF')
    call note_unit_text(unit, unit_len, host14)
    if (buffer_len /= 16) calls%unit_arguments_ok = .false.
    call fill_text(buffer, buffer_len, 'KG/CM2 (DEF)')
    index = KGCM2_DEF_INDEX
  end subroutine ksv_eucdef

  subroutine ksv_eucconv(index, zero, one, first, second, host12, host13, host14) &
    bind(C, name='KSV_EUCCONV')
    integer(c_int64_t), intent(in) :: index, zero, one
    real(c_double), intent(out) :: first
    real(c_double), intent(inout) :: second
    type(c_ptr), value :: host12, host13, host14
    calls%eucconv = calls%eucconv + 1
    call note_event('EUCCONV')
    if (zero /= 0 .or. one /= 1) calls%unit_arguments_ok = .false.
    if (.not. (c_associated(host12, expected_host12) .and. c_associated(host13, expected_host13) &
               .and. c_associated(host14, expected_host14))) calls%host_data_ok = .false.
    select case (index)
    case (KGCM2_INDEX)
      first = A1
    case (KGCM2_DEF_INDEX)
      first = A2
    case default
      calls%unit_arguments_ok = .false.
      first = 0
    end select
    second = -1
  end subroutine ksv_eucconv

  function ksv_dln(value) bind(C, name='KSV_DLN') result(ln)
    real(c_double), intent(in) :: value
    real(c_double) :: ln
    calls%dln = calls%dln + 1
    call note_event('DLN')
    calls%last_dln_value = value
    ln = log(value)
  end function ksv_dln

  function ksv_int(key, key_len) bind(C, name='KSV_INT') result(setting)
    character(kind=c_char), intent(in) :: key(*)
    integer(c_int64_t), value :: key_len
    integer(c_int64_t) :: setting
    calls%int_query = calls%int_query + 1
    call note_event('INT '//text_of(key, key_len))
    if (calls%int_query <= MAX_CALLS) calls%int_keys(calls%int_query) = text_of(key, key_len)
    setting = 0
    if (text_of(key, key_len) == 'SPAR') setting = spar_setting
  end function ksv_int

  subroutine ksv_char(result, result_len, key, key_len) bind(C, name='KSV_CHAR')
    character(kind=c_char), intent(out) :: result(*)
    integer(c_int64_t), value :: result_len
    character(kind=c_char), intent(in) :: key(*)
    integer(c_int64_t), value :: key_len
    calls%char_query = calls%char_query + 1
    call note_event('CHAR '//text_of(key, key_len))
    if (calls%char_query <= MAX_CALLS) then
      calls%char_keys(calls%char_query) = text_of(key, key_len)
      calls%char_lengths(calls%char_query) = result_len
    end if
    select case (text_of(key, key_len))
    case ('MDIR')
      call fill_text(result, result_len, MDIR_TEXT)
    case ('MDL')
      call fill_text(result, result_len, MDL_TEXT)
    case default
      call fill_text(result, result_len, '')
    end select
  end subroutine ksv_char

  subroutine ksv_modlinit(word1, name, word3, word4, word5, iflag, name_len) &
    bind(C, name='KSV_MODLINIT')
    integer(c_int64_t), intent(inout) :: word1
    character(kind=c_char), intent(inout) :: name(*)
    integer(c_int64_t), intent(inout) :: word3, word4, word5
    integer(c_int64_t), intent(inout) :: iflag
    integer(c_int64_t), value :: name_len
    integer :: k
    calls%modlinit = calls%modlinit + 1
    call note_event('MODLINIT')
    k = calls%modlinit
    if (k > MAX_CALLS) return
    calls%word1(k) = word1
    calls%name(k) = text_of(name, min(name_len, 7_c_int64_t))
    calls%iflag(k) = iflag
    calls%name_length(k) = name_len
  end subroutine ksv_modlinit

end module host_services
