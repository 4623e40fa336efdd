// The same cases through the reference client's Set-Cookie reader and jar
// (a copy of the jar with the clock made injectable, see the script).
package main

import (
	"bufio"
	"fmt"
	"net/http"
	"net/url"
	"os"
	"strings"
	"time"

	"ref/cookiejar"
)

func main() {
	now := time.Date(2012, 1, 1, 0, 0, 0, 0, time.UTC)
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<20)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		f := strings.SplitN(in.Text(), "\t", 3)
		from, err1 := url.Parse(f[0])
		to, err2 := url.Parse(f[1])
		if err1 != nil || err2 != nil {
			fmt.Fprintln(out, "!url")
			continue
		}
		h := http.Header{"Set-Cookie": strings.Split(f[2], "\x1f")}
		jar, _ := cookiejar.New(nil)
		jar.SetCookiesAt(from, (&http.Response{Header: h}).Cookies(), now)
		req := &http.Request{Header: http.Header{}}
		for _, c := range jar.CookiesAt(to, now) {
			req.AddCookie(c)
		}
		fmt.Fprintln(out, req.Header.Get("Cookie"))
	}
}
