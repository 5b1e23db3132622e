-- wrk script: POST /v2/scrape of the page named by PAGE_URL.
wrk.method = "POST"
wrk.path = "/v2/scrape"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"url":"' .. os.getenv("PAGE_URL") .. '"}'
