# Warnings and sanitizers for every target of the tree.
add_compile_options(-Wall -Wextra)
if(PAVO_SANITIZE)
  add_compile_options(-fsanitize=${PAVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PAVO_SANITIZE})
endif()
