// Lets clang 16 compile QPDF 11.3's JSON.hh against libstdc++ 12 in C++20 and later (the
// fuzz build only; g++ needs none of this). clang defines the nested JSON_array's virtual
// destructor where the class JSON is still incomplete, and libstdc++'s constexpr vector
// destructor then needs the complete type. Declaring vector<JSON>'s two destructors as
// explicit specializations first keeps them from being instantiated there; they are defined
// below, once JSON is complete, with the bodies libstdc++ gives them.
#pragma once

#include <memory>
#include <vector>

class JSON;
template <>
constexpr std::_Vector_base<JSON, std::allocator<JSON>>::~_Vector_base() noexcept;
template <>
constexpr std::vector<JSON>::~vector() noexcept;

#include_next <qpdf/JSON.hh>

template <>
constexpr std::_Vector_base<JSON, std::allocator<JSON>>::~_Vector_base() noexcept {
  _M_deallocate(_M_impl._M_start, _M_impl._M_end_of_storage - _M_impl._M_start);
}
template <>
constexpr std::vector<JSON>::~vector() noexcept {
  std::_Destroy(this->_M_impl._M_start, this->_M_impl._M_finish, _M_get_Tp_allocator());
}
