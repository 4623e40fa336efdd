module kxcheck

go 1.19
