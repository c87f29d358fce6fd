# Job texts and the list model of jobs.
target_sources(app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/job_text.h
  ${CMAKE_CURRENT_LIST_DIR}/job_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_list_model.h
  ${CMAKE_CURRENT_LIST_DIR}/job_list_model.cpp
)
