// Reference side of the HTTP check: "serve" runs the recording server,
// "client URL" sends the cases read from stdin with Go's client and prints
// what the server saw and what came back.
package main

import (
	"bufio"
	"bytes"
	"compress/gzip"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"sort"
	"strconv"
	"strings"
	"sync"
	"time"
)

type testCase struct {
	Method  string      `json:"method"`
	Path    string      `json:"path"`
	Body    *string     `json:"body"`
	Headers [][2]string `json:"headers"`
	Follow  *bool       `json:"follow"`
}

var (
	mu   sync.Mutex
	log  []string
	port string // the server's, so that a second host name for it can be written as {other}
)

func record(r *http.Request) {
	body, _ := io.ReadAll(r.Body)
	var lines []string
	for k, vs := range r.Header {
		for _, v := range vs {
			lines = append(lines, k+": "+v)
		}
	}
	sort.Strings(lines)
	mu.Lock()
	line := fmt.Sprintf("  saw %s %s Host=%s [%d bytes] %s", r.Method, r.RequestURI, r.Host, len(body), strings.Join(lines, " | "))
	log = append(log, strings.ReplaceAll(line, "localhost:"+port, "{other}"))
	mu.Unlock()
}

func serve() {
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		panic(err)
	}
	port = ln.Addr().(*net.TCPAddr).String()[len("127.0.0.1:"):]
	mux := http.NewServeMux()
	mux.HandleFunc("/_log", func(w http.ResponseWriter, r *http.Request) {
		mu.Lock()
		out := strings.Join(log, "\n")
		log = nil
		mu.Unlock()
		io.WriteString(w, out)
	})
	mux.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		record(r)
		p := r.URL.Path
		switch {
		case strings.HasPrefix(p, "/r3"):
			code, _ := strconv.Atoi(p[2:5])
			w.Header().Set("Location", "/end"+p[5:])
			w.Header().Set("Set-Cookie", "hop=1; Path=/")
			w.WriteHeader(code)
		case p == "/loop":
			w.Header().Set("Location", "/loop")
			w.WriteHeader(302)
		case p == "/away":
			// To the same server under another name, then on there.
			w.Header().Set("Location", "http://localhost:"+port+"/there")
			w.WriteHeader(302)
		case p == "/there":
			w.Header().Set("Location", "/end")
			w.WriteHeader(302)
		case p == "/raw":
			// A response written as the query says: header lines joined by "|", then the body.
			conn, buf, _ := w.(http.Hijacker).Hijack()
			head := strings.ReplaceAll(r.URL.Query().Get("h"), "|", "\r\n")
			buf.WriteString("HTTP/1.1 200 OK\r\n" + head + "\r\n\r\n" + r.URL.Query().Get("b"))
			buf.Flush()
			conn.Close()
		case p == "/bighead":
			n, _ := strconv.Atoi(r.URL.Query().Get("n"))
			w.Header().Set("X-Big", strings.Repeat("a", n))
			io.WriteString(w, "ok")
		case p == "/gz":
			var b bytes.Buffer
			z := gzip.NewWriter(&b)
			z.Write([]byte("unpacked body"))
			z.Close()
			w.Header().Set("Content-Encoding", "gzip")
			w.Write(b.Bytes())
		default:
			io.WriteString(w, "ok")
		}
	})
	// The server's own headers are left out of the comparison.
	srv := &http.Server{Handler: mux}
	fmt.Println("http://" + ln.Addr().String())
	go srv.Serve(ln)
	io.Copy(io.Discard, os.Stdin)
}

func client(base string) {
	other := strings.NewReplacer(base, "{base}", "localhost:"+base[strings.LastIndex(base, ":")+1:], "{other}")
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<24)
	n := 0
	for in.Scan() {
		var c testCase
		if err := json.Unmarshal(in.Bytes(), &c); err != nil {
			panic(err)
		}
		n++
		var body io.Reader
		if c.Body != nil {
			body = strings.NewReader(*c.Body)
		}
		req, err := http.NewRequest(c.Method, base+c.Path, body)
		fmt.Printf("case %d\n", n)
		if err != nil {
			fmt.Printf("  error %v\n", err)
			continue
		}
		for _, h := range c.Headers {
			req.Header.Set(h[0], h[1])
		}
		if req.Header.Get("User-Agent") == "" {
			req.Header.Set("User-Agent", "") // the platform client sends none by default
		}
		cl := &http.Client{Timeout: 10 * time.Second}
		if c.Follow != nil && !*c.Follow {
			cl.CheckRedirect = func(*http.Request, []*http.Request) error { return http.ErrUseLastResponse }
		}
		resp, err := cl.Do(req)
		logResp, _ := http.Get(base + "/_log")
		saw, _ := io.ReadAll(logResp.Body)
		logResp.Body.Close()
		if len(saw) > 0 {
			fmt.Println(strings.ReplaceAll(string(saw), base[len("http://"):], "{host}"))
		}
		if err != nil {
			fmt.Printf("  error %s\n", other.Replace(err.Error()))
			continue
		}
		b, _ := io.ReadAll(resp.Body)
		resp.Body.Close()
		var keys []string
		for k := range resp.Header {
			if k != "Date" {
				keys = append(keys, k)
			}
		}
		sort.Strings(keys)
		fmt.Printf("  got %d %s %q %s\n", resp.StatusCode, other.Replace(resp.Request.URL.String()), b,
			strings.Join(keys, ","))
	}
}

func main() {
	if os.Args[1] == "serve" {
		serve()
	} else {
		client(os.Args[2])
	}
}
