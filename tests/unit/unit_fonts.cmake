# The wine prefix's fonts: the faces message boxes, dialogs and plain GDI
# windows use draw Latin, CJK, Arabic and Hebrew letters, not boxes.
zep_unit_test(unit_fonts test_fonts.cpp)
target_link_libraries(unit_fonts PRIVATE gdi32 user32)
