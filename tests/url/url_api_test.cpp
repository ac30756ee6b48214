int placeholder_api_test_tu = 0;
