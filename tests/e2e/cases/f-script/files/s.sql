select name from customer where cust_no = 1/
select , from customer/
hello
select name from customer where opened = 13/01/90/
select (((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((cust_no))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))) from customer/
select name from customer where x = 1/
start t2
start 'nosuch.sql'
start t3
select name from customer where cust_no = 2/
