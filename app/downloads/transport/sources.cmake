# the bridge to the transfer service: tasks, partial files and their resume state
target_sources(app_logic PRIVATE
  downloads/transport/file_transport.h downloads/transport/file_transport.cpp
  downloads/transport/background_transport.h downloads/transport/background_transport.cpp
  downloads/transport/background_transport_tasks.cpp
  downloads/transport/background_transport_files.cpp
  downloads/transport/partial_store.h downloads/transport/partial_store.cpp
  downloads/transport/capturing_storage.h downloads/transport/capturing_storage.cpp
)
