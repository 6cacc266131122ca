int qfu_app_placeholder() { return 0; }
